// The home screen's search: one keystroke on a list of 1,000 accounts (the filter and the list's
// row changes), the matching alone, and the one-off preparation of issuers and names (pinyin).
#include "core/account_search.h"
#include "support/fake_clock.h"
#include "ui/home/code_list_model.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace quillkey;

namespace {

constexpr qint64 kStartMs = 1'699'999'963'000;

// A vault as a Chinese user has it: services named in Chinese, mixed Chinese and Latin, plain Latin.
QList<Account> accounts(int count)
{
    const QStringList issuers {QStringLiteral("阿里云"), QStringLiteral("中国银行"), QStringLiteral("招商银行"),
        QStringLiteral("QQ邮箱"), QStringLiteral("腾讯云"), QStringLiteral("京东"), QStringLiteral("支付宝"),
        QStringLiteral("重庆农村商业银行"), QStringLiteral("厦门航空"), QStringLiteral("网易163邮箱"),
        QStringLiteral("GitHub"), QStringLiteral("Google"), QStringLiteral("微软 Microsoft"),
        QStringLiteral("哔哩哔哩"), QStringLiteral("百度网盘"), QStringLiteral("Steam")};
    const QStringList people {QStringLiteral("张伟"), QStringLiteral("王芳"), QStringLiteral("李娜"),
        QStringLiteral("alice@example.com"), QStringLiteral("刘洋 (工作)"), QStringLiteral("陈静")};
    QList<Account> list;
    for (int i = 0; i < count; ++i) {
        list.append(
            Account(QStringLiteral("id-%1").arg(i), people.at(i % people.size()) + QString::number(i / people.size()),
                issuers.at(i % issuers.size()), QStringLiteral("JBSWY3DPEHPK3PXP")));
    }
    return list;
}

// What a person types to find 中国银行 by its initials and then takes back, one keystroke per
// iteration: the list narrows and widens again, with its rows removed and inserted.
const QStringList kKeystrokes {QStringLiteral("z"), QStringLiteral("zg"), QStringLiteral("zgy"), QStringLiteral("zgyh"),
    QStringLiteral("zgy"), QStringLiteral("zg"), QStringLiteral("z"), QString()};

// The first text with Chinese characters that a process prepares.
void BM_FirstPinyinOfTheProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const SearchText text(QStringLiteral("阿里云"));
        benchmark::DoNotOptimize(text.hasPinyin());
    }
}
BENCHMARK(BM_FirstPinyinOfTheProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

// One keystroke in the search field of a list of `count` accounts: the model's filter and row changes.
void BM_SearchKeystroke(benchmark::State& state)
{
    test::FakeClock clock(kStartMs);
    CodeListModel model(clock.clock());
    model.setAccounts(accounts(int(state.range(0))));
    qsizetype next = 0;
    for (auto _ : state) {
        model.setFilter(kKeystrokes.at(next));
        next = (next + 1) % kKeystrokes.size();
    }
    state.SetLabel("per keystroke, list included");
}
BENCHMARK(BM_SearchKeystroke)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The matching alone: every account against one search. "zgyh" spells 中国银行; "xyzq" nothing,
// so every Chinese text is spelled through to its end.
void BM_MatchAll(benchmark::State& state, const QString& typed)
{
    QList<AccountSearchKey> keys;
    for (const Account& account : accounts(int(state.range(0)))) {
        keys.append(AccountSearchKey(account));
    }
    int found = 0;
    for (auto _ : state) {
        const SearchQuery query(typed);
        found = 0;
        for (const AccountSearchKey& key : std::as_const(keys)) {
            found += key.matches(query) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK_CAPTURE(BM_MatchAll, initials, QStringLiteral("zgyh"))->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchAll, no_match, QStringLiteral("xyzq"))->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchAll, latin, QStringLiteral("example"))->Arg(1000)->Unit(benchmark::kMicrosecond);

// Preparing issuers and names once, as a first load of the list does.
void BM_PrepareAccounts(benchmark::State& state)
{
    const QList<Account> list = accounts(int(state.range(0)));
    for (auto _ : state) {
        QList<AccountSearchKey> keys;
        keys.reserve(list.size());
        for (const Account& account : list) {
            keys.append(AccountSearchKey(account));
        }
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_PrepareAccounts)->Arg(1000)->Unit(benchmark::kMillisecond);

// A reload of an unchanged list: the prepared texts are kept.
void BM_ReloadSameAccounts(benchmark::State& state)
{
    test::FakeClock clock(kStartMs);
    CodeListModel model(clock.clock());
    const QList<Account> list = accounts(int(state.range(0)));
    model.setAccounts(list);
    for (auto _ : state) {
        model.setAccounts(list);
    }
}
BENCHMARK(BM_ReloadSameAccounts)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
