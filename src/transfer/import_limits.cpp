#include "import_limits.h"

#include "core/errors.h"
#include "core/json.h"

#include <QByteArrayView>

#include <vector>

namespace quillkey::ImportLimits {

namespace {

// Walks JSON without building it: stops at the first level deeper than allowed or the first array
// holding more objects than an import may add.
class JsonShape : public nlohmann::json_sax<Json>
{
public:
    // Set when the walk stopped early, so checkJson can tell which limit was hit.
    bool tooDeep = false;
    bool tooMany = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        // Only objects sitting directly in the innermost open array count, not scalars or nested
        // arrays. The object numbered kMaxAccounts + 1 ends the walk, and objects inside a nested
        // array count toward that array instead.
        if (!m_objectsPerArray.empty() && m_inArray.back() && ++m_objectsPerArray.back() > kMaxAccounts) {
            tooMany = true;
            return false;
        }
        return push(false);
    }
    bool key(string_t&) override { return true; }
    bool end_object() override { return pop(); }
    bool start_array(std::size_t) override { return push(true); }
    bool end_array() override { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool push(bool array)
    {
        // Depth is tested before pushing, so at most kMaxJsonDepth containers are open at once.
        // Returning false ends sax_parse.
        if (int(m_inArray.size()) >= kMaxJsonDepth) {
            tooDeep = true;
            return false;
        }
        m_inArray.push_back(array);
        m_objectsPerArray.push_back(0);
        return true;
    }
    bool pop()
    {
        // Only reached for containers that push accepted, since a refused push ends the walk.
        m_inArray.pop_back();
        m_objectsPerArray.pop_back();
        return true;
    }

    std::vector<bool> m_inArray;
    std::vector<qsizetype> m_objectsPerArray;
};

void checkJson(QByteArrayView bytes)
{
    JsonShape shape;
    // A syntax error ends the walk quietly: the reader reports it in its own words.
    Json::sax_parse(bytes.begin(), bytes.end(), &shape, nlohmann::detail::input_format_t::json, false);
    // At most one flag is set, because either one stops the walk. Strict mode is off, so text
    // after the first value is no error here.
    if (shape.tooDeep) {
        throw FormatError(QStringLiteral("文件结构嵌套过深，无法导入。"));
    }
    if (shape.tooMany) {
        throw FormatError(tooManyAccountsMessage());
    }
}

// Reads a protobuf varint; false at the end of the data or on one longer than 10 bytes.
bool readVarint(QByteArrayView data, qsizetype& at, quint64& value)
{
    value = 0;
    // Seven payload bits come from each byte, low group first, for up to ten bytes. For example,
    // 0x96 0x01 gives 0x16 | 1 << 7 = 150.
    for (int shift = 0; shift < 70 && at < data.size(); shift += 7) {
        const auto byte = quint8(data[at++]);
        value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80)) {
            return true;
        }
    }
    return false;
}

// The number of account entries (field 1) at the top level of a migration payload, counted
// without decoding them; stops early once the limit is passed.
qsizetype migrationEntries(QByteArrayView payload)
{
    qsizetype count = 0;
    qsizetype at = 0;
    // Stops once count exceeds kMaxAccounts, which is all the caller needs in order to throw.
    while (at < payload.size() && count <= kMaxAccounts) {
        quint64 tag = 0;
        if (!readVarint(payload, at, tag)) {
            break;
        }
        quint64 length = 0;
        // The low three bits are the wire type: 0 is a varint, 1 is eight fixed bytes, 2 is
        // length-prefixed and 5 is four fixed bytes. Any other type ends the count.
        switch (tag & 7) {
        case 0:
            if (!readVarint(payload, at, length)) {
                return count;
            }
            break;
        case 1:
            // A skip past the end just ends the loop through its size test.
            at += 8;
            break;
        case 2:
            // Comparing the length with what is left keeps at inside the payload before it is
            // advanced.
            if (!readVarint(payload, at, length) || length > quint64(payload.size() - at)) {
                return count;
            }
            at += qsizetype(length);
            // Field 1 with wire type 2 is tag byte 0x0A. Other fields are skipped unread.
            if ((tag >> 3) == 1) {
                ++count;
            }
            break;
        case 5:
            at += 4;
            break;
        default:
            return count;
        }
    }
    return count;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent escapes decoded; "+" stays as it is.
QByteArray percentDecoded(QByteArrayView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign. An incomplete or non-hex one such
        // as "%4G" is copied unchanged.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low >= 0) {
            bytes.append(char(high * 16 + low));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}

// The decoded "data" parameter of a link's query (the first one): its Base64 text.
QByteArray linkData(QByteArrayView link)
{
    // The query is everything after the first '?', up to any '#'.
    const qsizetype question = link.indexOf('?');
    if (question < 0) {
        return {};
    }
    QByteArrayView query = link.sliced(question + 1);
    if (const qsizetype hash = query.indexOf('#'); hash >= 0) {
        query = query.first(hash);
    }
    // Using <= visits the empty piece after a trailing '&', and the loop ends once from passes the
    // end.
    for (qsizetype from = 0; from <= query.size();) {
        qsizetype to = query.indexOf('&', from);
        if (to < 0) {
            to = query.size();
        }
        const QByteArrayView pair = query.sliced(from, to - from);
        from = to + 1;
        const qsizetype equals = pair.indexOf('=');
        // The name is decoded before comparing, so an escaped spelling of data also matches. Only
        // the first such pair is used.
        if (equals >= 0 && percentDecoded(pair.first(equals)) == "data") {
            return percentDecoded(pair.sliced(equals + 1));
        }
    }
    return {};
}

// Each link is decoded in one buffer of its own size at most, never as text.
void checkMigrationLinks(const QByteArray& bytes)
{
    static const QByteArray scheme = QByteArrayLiteral("otpauth-migration:");
    qsizetype total = 0;
    // Each occurrence starts a link that runs to the next whitespace byte.
    for (qsizetype from = bytes.indexOf(scheme); from >= 0; from = bytes.indexOf(scheme, from + 1)) {
        qsizetype end = from;
        while (end < bytes.size() && !QChar::isSpace(uchar(bytes[end]))) {
            ++end;
        }
        QByteArray base64 = linkData(QByteArrayView(bytes).sliced(from, end - from));
        // Links carry standard Base64; some writers use the URL-safe alphabet.
        base64.replace('-', '+').replace('_', '/');
        const QByteArray payload = QByteArray::fromBase64Encoding(std::move(base64)).decoded;
        // The limit applies to the running total over every link in the file, not to each link.
        total += migrationEntries(payload);
        if (total > kMaxAccounts) {
            throw FormatError(tooManyAccountsMessage());
        }
    }
}

void checkOtpauthLines(const QByteArray& bytes)
{
    static const QByteArray scheme = QByteArrayLiteral("otpauth://");
    qsizetype count = 0;
    // Counts each occurrence of the scheme anywhere, not whole lines. Migration links never match,
    // since they continue with '-' where this has ':'.
    for (qsizetype from = bytes.indexOf(scheme); from >= 0; from = bytes.indexOf(scheme, from + 1)) {
        if (++count > kMaxAccounts) {
            throw FormatError(tooManyAccountsMessage());
        }
    }
}

} // namespace

QString fileTooLargeMessage()
{
    return QStringLiteral("文件过大：导入的文件不能超过 32 MB。");
}

QString tooManyAccountsMessage()
{
    return QStringLiteral("账户过多：一次最多导入 10000 个账户。");
}

void checkFileSize(qint64 bytes)
{
    if (bytes > kMaxFileBytes) {
        throw FormatError(fileTooLargeMessage());
    }
}

void checkImportBytes(const QByteArray& bytes)
{
    checkFileSize(bytes.size());
    // Only the first 64 bytes, trimmed of whitespace, decide between JSON and link text.
    const QByteArray head = bytes.left(64).trimmed();
    if (head.startsWith('{') || head.startsWith('[') || head.startsWith("\xEF\xBB\xBF")) {
        // The BOM is skipped only when it is the very first three bytes of the file.
        checkJson(bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes));
        return;
    }
    // Text that is not JSON gets both link checks, each against the same limit.
    checkMigrationLinks(bytes);
    checkOtpauthLines(bytes);
}

void checkAccountCount(qsizetype count)
{
    if (count > kMaxAccounts) {
        throw FormatError(tooManyAccountsMessage());
    }
}

void checkImageBytes(const QByteArray& bytes)
{
    checkFileSize(bytes.size());
    // PNG: the signature, then the IHDR chunk with width and height as big-endian 32-bit numbers.
    static const QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    // Bytes 8 to 11 hold the chunk length and 12 to 15 its type. 24 bytes are enough to read the
    // width at 16 and the height at 20, so a 4000 by 3000 image counts as 12,000,000 pixels. Other
    // images pass with the size check alone.
    if (bytes.startsWith(png) && bytes.size() >= 24 && bytes.mid(12, 4) == "IHDR") {
        const auto be32 = [&bytes](qsizetype at) {
            return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
                | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
        };
        if (qint64(be32(16)) * qint64(be32(20)) > kMaxImagePixels) {
            throw FormatError(QStringLiteral("图片尺寸过大，无法读取。"));
        }
    }
}

} // namespace quillkey::ImportLimits
