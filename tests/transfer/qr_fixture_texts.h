#pragma once

#include <QString>

namespace quillkey::test {

// What the codes of the shared fixtures that are shown light on dark hold, as zbar reads their
// negatives. Their expected files say "no code": the single pass refuses such images by design,
// and the second pass must read them as this. Empty for every other file name.
inline QString invertedFixtureText(const QString& fileName)
{
    if (fileName == u"qrcode-2_qr-inv-1.webp") {
        return QStringLiteral("https://beeline.co/pages/app");
    }
    if (fileName == u"qrcode-2_qr-inv-2.webp") {
        return QStringLiteral("MEBKM:URL:http\\://en.wikipedia.org/wiki/Main_Page;;");
    }
    return {};
}

} // namespace quillkey::test
