#include "totp_generator.h"

#include "base32.h"
#include "errors.h"

#include <QMessageAuthenticationCode>

#include <array>

namespace quillkey {

namespace {

QCryptographicHash::Algorithm digestFor(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::SHA256:
        return QCryptographicHash::Sha256;
    case Algorithm::SHA512:
        return QCryptographicHash::Sha512;
    case Algorithm::SHA1:
        break;
    }
    return QCryptographicHash::Sha1;
}

void requirePositivePeriod(int period)
{
    // A zero or negative period has no time steps; refuse it instead of dividing by it.
    if (period <= 0) {
        throw FormatError(QStringLiteral("时间步长必须大于 0。"));
    }
}

} // namespace

TotpGenerator::TotpGenerator(Clock clock)
    : m_clock(std::move(clock))
{ }

QString TotpGenerator::codeForCounter(const QByteArray& key, quint64 counter, int digits, Algorithm algorithm)
{
    std::array<unsigned char, 8> message {};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
        counter >>= 8;
    }
    // Qt's HMAC hashes a key longer than the block size first, as RFC 2104 asks; an empty key is
    // a valid key. Qt's own hashes keep the app from loading a crypto library just for this.
    const QByteArray mac = QMessageAuthenticationCode::hash(
        QByteArray::fromRawData(reinterpret_cast<const char*>(message.data()), message.size()), key,
        digestFor(algorithm));
    if (mac.size() < 20) {
        throw StateError(QStringLiteral("无法计算验证码。"));
    }
    const auto byteAt = [&mac](qsizetype i) { return static_cast<quint32>(static_cast<unsigned char>(mac[i])); };

    const qsizetype offset = byteAt(mac.size() - 1) & 0x0F;
    const quint32 truncated
        = ((byteAt(offset) & 0x7F) << 24) | (byteAt(offset + 1) << 16) | (byteAt(offset + 2) << 8) | byteAt(offset + 3);

    const int width = digits > 0 ? digits : 6;
    // 10^width exceeds 2^31 from width 10 on; the value is then kept whole.
    quint64 modulus = 1;
    for (int i = 0; i < width && modulus <= truncated; ++i) {
        modulus *= 10;
    }
    const quint64 value = truncated % modulus;
    QString text = QString::number(value);
    if (digits > 0 && text.size() < digits) {
        text.prepend(QString(digits - text.size(), u'0'));
    }
    return text;
}

QString TotpGenerator::generate(const QString& secret, int period, int digits, const QString& algorithm) const
{
    requirePositivePeriod(period);
    const qint64 seconds = m_clock() / 1000;
    return codeForStep(secret, seconds / period, digits, algorithm);
}

QString TotpGenerator::codeForStep(const QString& secret, qint64 step, int digits, const QString& algorithm)
{
    return codeForCounter(
        Base32::decodeForCode(secret.toUpper()), static_cast<quint64>(step), digits, algorithmFromText(algorithm));
}

int TotpGenerator::remainingSeconds(int period) const
{
    requirePositivePeriod(period);
    const qint64 seconds = m_clock() / 1000;
    const auto intoStep = static_cast<int>(((seconds % period) + period) % period);
    return period - intoStep;
}

QString TotpGenerator::formatForDisplay(const QString& code)
{
    if (code.size() == 6) {
        return code.left(3) + u' ' + code.right(3);
    }
    if (code.size() == 8) {
        return code.left(4) + u' ' + code.right(4);
    }
    return code;
}

} // namespace quillkey
