/*
 * Compares import results with fixture expectations recursively. Expected strings may be
 * placeholders that are matched by pattern. Objects need the same member count and every expected
 * key, arrays must match element by element in order, and all other values must be equal. why
 * receives a path such as $.accounts[0].id for the first mismatch. fixedMessages lets a test tell
 * the program's own messages apart from parser text.
 */
#pragma once

// Comparison of import results with the expected files of the shared fixtures, whose placeholders
// stand for generated values.
#include "core/json.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace quillkey::test {

// The messages the program itself gives; a "<parser-error>" must be none of them.
inline const QStringList& fixedMessages()
{
    static const QStringList messages {
        QStringLiteral("所选文件为空。"),
        QStringLiteral("不支持该 JSON 结构。"),
        QStringLiteral("文件中没有有效账户。"),
        QStringLiteral("Aegis 文件中没有受支持的 TOTP 条目。"),
        QStringLiteral("仅支持岚钥 JSON、Aegis JSON、Google 迁移文本和 otpauth:// 文本。"),
        QStringLiteral("Google 验证器迁移数据中没有受支持的 TOTP 条目。"),
        QStringLiteral("二维码协议无效。"),
        QStringLiteral("仅支持 TOTP 账户。"),
        QStringLiteral("账户标签无效。"),
        QStringLiteral("未找到密钥。"),
        QStringLiteral("密钥必须是有效的 Base32 文本。"),
        QStringLiteral("Google 迁移链接无效。"),
        QStringLiteral("Google 迁移链接缺少数据。"),
        QStringLiteral("Google 迁移数据编码无效，请重新导出二维码。"),
    };
    return messages;
}

// Compares actual with expected, where expected may hold the placeholders "<uuid>" and "<ga>".
inline bool matches(const Json& actual, const Json& expected, QString& why, const QString& where = QStringLiteral("$"))
{
    // A lower-case version 4 UUID: the third group starts with 4 and the fourth starts with 8, 9,
    // a or b.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // ga- followed by two runs of digits, e.g. ga-3-17.
    static const QRegularExpression ga(QStringLiteral("^ga-\\d+-\\d+$"));
    // A string compared with a non-string falls through to the final equality test, which fails.
    if (expected.is_string() && actual.is_string()) {
        const QString want = fromStd(expected.get<std::string>());
        const QString got = fromStd(actual.get<std::string>());
        const bool ok = want == u"<uuid>" ? uuid.match(got).hasMatch()
            : want == u"<ga>"             ? ga.match(got).hasMatch()
                                          : want == got;
        if (!ok) {
            why = QStringLiteral("%1: got \"%2\", expected \"%3\"").arg(where, got, want);
        }
        return ok;
    }
    if (expected.is_object() && actual.is_object()) {
        // Equal sizes plus every expected key present means that both key sets are the same.
        if (expected.size() != actual.size()) {
            why = where + QStringLiteral(": members differ");
            return false;
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key())
                || !matches(actual.at(it.key()), it.value(), why, where + u'.' + fromStd(it.key()))) {
                // A failing recursive call has already filled why, so why is empty here only when
                // the key was missing.
                if (why.isEmpty()) {
                    why = where + QStringLiteral(": missing ") + fromStd(it.key());
                }
                return false;
            }
        }
        return true;
    }
    if (expected.is_array() && actual.is_array()) {
        if (expected.size() != actual.size()) {
            why = QStringLiteral("%1: %2 elements, expected %3").arg(where).arg(actual.size()).arg(expected.size());
            return false;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            if (!matches(actual[i], expected[i], why, QStringLiteral("%1[%2]").arg(where).arg(i))) {
                return false;
            }
        }
        return true;
    }
    // Numbers, booleans, null and mismatched kinds are compared as whole values, and their dumped
    // text goes into why.
    if (actual != expected) {
        why = QStringLiteral("%1: got %2, expected %3").arg(where, fromStd(actual.dump()), fromStd(expected.dump()));
        return false;
    }
    return true;
}

} // namespace quillkey::test
