// Cost of one code, against raw OpenSSL HMAC over the same input.
#include "core/base32.h"
#include "core/totp_generator.h"

#include <array>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace quillkey;

namespace {

const QString kSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
const std::array<const char*, 3> kAlgorithms {"SHA1", "SHA256", "SHA512"};

const EVP_MD* digest(int index)
{
    return index == 0 ? EVP_sha1() : index == 1 ? EVP_sha256() : EVP_sha512();
}

// What a card pays each second: decode the secret, HMAC, truncate, format.
void generateCode(benchmark::State& state)
{
    const QString algorithm = QString::fromLatin1(kAlgorithms[static_cast<size_t>(state.range(0))]);
    qint64 now = 1700000000000;
    const TotpGenerator generator([&now] { return now; });
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.generate(kSecret, 30, 6, algorithm));
        now += 30000;
    }
    state.SetLabel(kAlgorithms[static_cast<size_t>(state.range(0))]);
}

// The floor: OpenSSL's one-shot HMAC on the same key and an 8-byte counter.
void rawOpenSslHmac(benchmark::State& state)
{
    const QByteArray key = Base32::decodeForCode(kSecret);
    std::array<unsigned char, 8> message {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac {};
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(digest(static_cast<int>(state.range(0))), key.constData(), static_cast<int>(key.size()), message.data(),
            message.size(), mac.data(), &length);
        benchmark::DoNotOptimize(mac);
        ++message[7];
    }
    state.SetLabel(kAlgorithms[static_cast<size_t>(state.range(0))]);
}

} // namespace

BENCHMARK(generateCode)->DenseRange(0, 2);
BENCHMARK(rawOpenSslHmac)->DenseRange(0, 2);

BENCHMARK_MAIN();
