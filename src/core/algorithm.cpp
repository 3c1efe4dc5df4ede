/*
 * Converts algorithm names between user texts, the Algorithm enum and the labels shown for
 * diagnostics and on cards. The parsing is forgiving: unknown text becomes SHA-1, and unknown
 * display names are passed through normalised.
 */
#include "algorithm.h"

namespace quillkey {

QString algorithmDiagnosticText(Algorithm algorithm)
{
    switch (algorithm) {
    case Algorithm::SHA1:
        return QStringLiteral("Algorithm.SHA1");
    case Algorithm::SHA256:
        return QStringLiteral("Algorithm.SHA256");
    case Algorithm::SHA512:
        return QStringLiteral("Algorithm.SHA512");
    }
    // This is reached only for a value outside the three enumerators, and gives an empty text.
    return {};
}

Algorithm algorithmFromText(const QString& text)
{
    const QString upper = text.toUpper();
    if (upper == u"SHA256") {
        return Algorithm::SHA256;
    }
    if (upper == u"SHA512") {
        return Algorithm::SHA512;
    }
    return Algorithm::SHA1;
}

QString algorithmDisplayName(const QString& text)
{
    const QString upper = text.trimmed().toUpper();
    if (upper == u"SHA1") {
        return QStringLiteral("SHA-1");
    }
    if (upper == u"SHA256") {
        return QStringLiteral("SHA-256");
    }
    if (upper == u"SHA512") {
        return QStringLiteral("SHA-512");
    }
    // An unknown name is passed through normalised: " md5 " is shown as "MD5".
    return upper;
}

} // namespace quillkey
