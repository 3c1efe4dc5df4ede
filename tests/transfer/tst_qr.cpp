/*
 * Qt Test cases for encoding text into QR symbols and reading it back from images. QrCode::encode
 * is checked for the smallest version it picks, and toImage for exact geometry and pure
 * black-and-white modules. QrImage then reads QrCode::render output both as a QImage and as
 * encoded PNG, JPEG, WebP or BMP bytes, and the external zbarimg tool decodes it when installed.
 * Further cases cover codes inside synthetic screenshots, transparent and opaque pixel formats,
 * inputs that are not images or hold no code, images only the second decoding pass reads, and very
 * large images. Seeded random generators make every synthetic input identical from run to run.
 */
#include "core/errors.h"
#include "transfer/qr_code.h"
#include "transfer/qr_image.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;

namespace {

// kNoCode is expected when the bytes decode as an image with no readable code, kNotImage when they
// do not decode as an image at all.
const QString kNoCode = QStringLiteral("没有在所选图片中识别到二维码。");
const QString kNotImage = QStringLiteral("所选文件不是受支持的图片格式。");

// Encodes the image into memory in the given format and returns an empty array when saving fails,
// e.g. for a format without a writer, which callers check; a quality of -1 leaves the writer's
// default.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) {
        return {};
    }
    return bytes;
}

// Runs action and returns the FormatError message it throws, or a sentinel no expected message
// equals, so a QCOMPARE on the result reports a mismatch; other exception types propagate.
QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Builds a 900-character data value from a 64-symbol alphabet with a fixed seed, so the link is
// the same every run and its expected version, 22, stays stable.
QString migrationLink()
{
    // About the length of a full code of ten accounts.
    QString data;
    QRandomGenerator random(7);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 900; ++i) {
        // bounded(64) yields 0–63, one index per alphabet character, never reaching the
        // terminating null.
        data.append(QLatin1Char(kAlphabet[random.bounded(64)]));
    }
    return QStringLiteral("otpauth-migration://offline?data=") + data;
}

// A desktop screenshot: a grey window with text-like noise, the code somewhere off-centre.
QImage screenshot(const QString& text, QSize size, QPoint at, int codeSide)
{
    // Draws on an RGB32 image: first 400 dark bars 6 pixels high and 40 to 239 pixels wide at
    // seeded positions, then a white box, then the code scaled into a codeSide square at the point
    // at.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xF3, 0xF4, 0xF4));
    QPainter painter(&image);
    QRandomGenerator random(11);
    for (int i = 0; i < 400; ++i) {
        painter.fillRect(random.bounded(size.width()), random.bounded(size.height()), 40 + random.bounded(200), 6,
            QColor(0x17, 0x19, 0x18));
    }
    // The white box reaches 30 pixels beyond each side of the code and is painted after the bars
    // so none cross its quiet zone; e.g. at (1400, 520) with side 280 it spans x 1370 to 1709.
    painter.fillRect(QRect(at - QPoint(30, 30), QSize(codeSide + 60, codeSide + 60)), Qt::white);
    painter.drawImage(QRect(at, QSize(codeSide, codeSide)), QrCode::render(text));
    painter.end();
    return image;
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start and a final
// inversion: the checksum PNG chunks carry.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            // 0U - (crc & 1U) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only then, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// Builds one PNG chunk: the big-endian length of the data alone, the four-letter type, the data,
// then a CRC over type and data but not the length.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    const auto bigEndian = [](quint32 word) {
        const char bytes[] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
            static_cast<char>(word >> 8), static_cast<char>(word)};
        return QByteArray(bytes, 4);
    };
    return bigEndian(static_cast<quint32>(data.size())) + type + data + bigEndian(crc32(type + data));
}

} // namespace

class TestQr : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void smallestVersion_data();
    void smallestVersion();
    void picture_data();
    void picture();
    void readsBack_data();
    void readsBack();
    void zbarReadsBack_data();
    void zbarReadsBack();
    void screenshot_data();
    void screenshot();
    void transparentBackground_data();
    void transparentBackground();
    void opaqueFormats_data();
    void opaqueFormats();
    void failures_data();
    void failures();
    void secondPass_data();
    void secondPass();
    void hugeImages();
};

// Each row gives a text and the smallest version expected; the version 1 limits of 17 bytes, 41
// digits and 25 alphanumeric characters are that version's capacities at error-correction level L.
void TestQr::smallestVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("version");
    QTest::newRow("17 bytes fit version 1") << QStringLiteral("otpauth://totp/ab") << 1;
    QTest::newRow("18 bytes need version 2") << QStringLiteral("otpauth://totp/abc") << 2;
    QTest::newRow("41 digits fit version 1") << QString(41, u'7') << 1;
    // The text uses only upper-case letters, digits and spaces, all in the alphanumeric set, 25
    // characters in total.
    QTest::newRow("25 alphanumerics fit version 1") << QStringLiteral("HELLO WORLD 1234567890 AB") << 1;
    QTest::newRow("long link") << migrationLink() << 22;
}

void TestQr::smallestVersion()
{
    QFETCH(QString, text);
    QFETCH(int, version);
    const QrCode code = QrCode::encode(text);
    QCOMPARE(code.version(), version);
    // A version-v symbol is 17 + 4v modules wide, e.g. 21 for version 1 and 105 for version 22.
    QCOMPARE(code.size(), 17 + 4 * version);
}

// Rows vary the device pixel ratio, including a fractional one, and the symbol size.
void TestQr::picture_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QString>("text");
    QTest::newRow("1x, version 1") << qreal(1) << QStringLiteral("otpauth://totp/ab");
    QTest::newRow("1x, version 22") << qreal(1) << migrationLink();
    QTest::newRow("2x") << qreal(2) << QStringLiteral("otpauth://totp/abc");
    QTest::newRow("1.25x") << qreal(1.25) << QStringLiteral("otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV");
}

void TestQr::picture()
{
    QFETCH(qreal, ratio);
    QFETCH(QString, text);
    const QrCode code = QrCode::encode(text);
    // The expected picture is 280 device-independent pixels with a 10-pixel margin, both scaled by
    // the ratio and rounded; at 1.25 that is 350 pixels with qRound(12.5) = 13 pixels of margin.
    const QImage image = code.toImage(ratio);
    const int side = qRound(280 * ratio);
    const int margin = qRound(10 * ratio);
    QCOMPARE(image.size(), QSize(side, side));
    QCOMPARE(image.devicePixelRatio(), ratio);
    QCOMPARE(image.deviceIndependentSize(), QSizeF(280, 280));

    // The margin is white; the code area starts and ends exactly inside it (finder corners dark).
    for (int i = 0; i < side; ++i) {
        // Checks the band m pixels in from each of the four edges, at every position i along it.
        for (int m = 0; m < margin; ++m) {
            QCOMPARE(qGray(image.pixel(i, m)), 255);
            QCOMPARE(qGray(image.pixel(m, i)), 255);
            QCOMPARE(qGray(image.pixel(i, side - 1 - m)), 255);
            QCOMPARE(qGray(image.pixel(side - 1 - m, i)), 255);
        }
    }
    // The top-left, top-right and bottom-left corners of the code area lie on finder patterns and
    // must be dark; the bottom-right corner has no finder and is not checked.
    QCOMPARE(qGray(image.pixel(margin, margin)), 0);
    QCOMPARE(qGray(image.pixel(side - 1 - margin, margin)), 0);
    QCOMPARE(qGray(image.pixel(margin, side - 1 - margin)), 0);

    // Every pixel is black or white, and each module is one flat square: sampling module centres
    // reproduces the symbol, and the finder's top row is one unbroken black run of 7 modules.
    const double pitch = (side - 2.0 * margin) / code.size();
    // pitch is the module size in pixels and is fractional in general: for version 1 at 1x it is
    // 260 / 21, about 12.38, so module 0's centre is sampled at pixel 16.
    for (int y = 0; y < code.size(); ++y) {
        for (int x = 0; x < code.size(); ++x) {
            const int px = static_cast<int>(margin + (x + 0.5) * pitch);
            const int py = static_cast<int>(margin + (y + 0.5) * pitch);
            QCOMPARE(qGray(image.pixel(px, py)) == 0, code.isDark(x, y));
        }
    }
    // Counts dark pixels along the top row from the top-left corner; a finder is 7 modules wide,
    // so for version 1 at 1x the run must be within a pixel of about 86.7.
    int run = 0;
    while (qGray(image.pixel(margin + run, margin)) == 0) {
        ++run;
    }
    QVERIFY2(qAbs(run - 7 * pitch) <= 1.0, qPrintable(QString::number(run)));
    // Finally every pixel, margin included, must be pure black or pure white, so the picture has
    // no anti-aliased edges.
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int gray = qGray(image.pixel(x, y));
            QVERIFY(gray == 0 || gray == 255);
        }
    }
}

// Every text is paired with every format, giving 12 rows named by the format and the first 20
// characters of the text.
void TestQr::readsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("format");
    const QList<QString> texts {
        QStringLiteral(
            "otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV&issuer=GitHub&algorithm=SHA1&digits=6&period=30"),
        migrationLink(),
        QStringLiteral("岚钥 – 验证码"),
    };
    for (const QString& text : texts) {
        for (const char* format : {"png", "jpeg", "webp", "bmp"}) {
            QTest::addRow("%s %s", format, qPrintable(text.left(20))) << text << QByteArray(format);
        }
    }
}

void TestQr::readsBack()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, format);
    // The code is rendered at ratio 2 and read twice, once straight from the QImage and once from
    // bytes in the row's format at quality 90, so lossy JPEG and WebP must still read exactly.
    const QImage image = QrCode::render(text, 2.0);
    QCOMPARE(QrImage::readText(image), text);
    const QByteArray bytes = encoded(image, format.constData(), 90);
    // An empty result means no writer for this format, which fails the row instead of letting it
    // pass unchecked.
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(QrImage::readText(bytes), text);
}

void TestQr::zbarReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("otpauth") << QStringLiteral(
        "otpauth://totp/a?secret=JBSWY3DP&issuer=a&algorithm=SHA1&digits=6&period=30");
    QTest::newRow("version 1") << QStringLiteral("otpauth://totp/ab");
    QTest::newRow("migration link") << migrationLink();
}

void TestQr::zbarReadsBack()
{
    QFETCH(QString, text);
    // The cross-check uses an independent decoder found on the search path; without it the row is
    // skipped, not failed.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        QSKIP("zbarimg is not installed");
    }
    // The directory and the PNG written into it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QVERIFY(QrCode::render(text).save(path));
    QProcess zbar;
    // --raw prints only the decoded data, -q suppresses the summary, and -Sbinary keeps zbarimg
    // from converting the data's character set, so the output is compared as UTF-8.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
    // Waits at most 30 seconds; a timeout fails the row.
    QVERIFY(zbar.waitForFinished(30000));
    QCOMPARE(zbar.exitCode(), 0);
    QByteArray out = zbar.readAllStandardOutput();
    QCOMPARE(QString::fromUtf8(out), text);
}

void TestQr::screenshot_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("side");
    // Rows place the code at different positions and sizes inside large screenshots, including a
    // 3840×2160 image with a 560-pixel code.
    QTest::newRow("1920x1080, right of centre") << QSize(1920, 1080) << QPoint(1400, 520) << 280;
    QTest::newRow("1920x1080, top left, small") << QSize(1920, 1080) << QPoint(60, 40) << 200;
    QTest::newRow("3840x2160, at 2x") << QSize(3840, 2160) << QPoint(2600, 300) << 560;
}

void TestQr::screenshot()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    QFETCH(int, side);
    const QString text
        = QStringLiteral("otpauth://totp/Bank:bob?secret=MZXW6YTBOI&issuer=Bank&algorithm=SHA256&digits=8&period=30");
    // ::screenshot names the free helper, because the member slot of the same name hides it inside
    // this class.
    const QImage image = ::screenshot(text, size, at, side);
    // read takes encoded bytes and returns the text together with whether the second pass produced
    // it.
    const QrImage::Reading reading = QrImage::read(encoded(image, "png"));
    QCOMPARE(reading.text, text);
    // A clean screenshot is the single pass's work: the second pass never runs for it.
    QVERIFY(!reading.secondPass);
}

void TestQr::transparentBackground_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<bool>("throughPng");
    // Rows either pass through a PNG file or hand readText an in-memory image in a given pixel
    // format.
    QTest::newRow("png file") << QImage::Format_ARGB32 << true;
    // Each pixel format the image readers produce is read without a converted copy; other formats
    // are converted first. All must agree.
    QTest::newRow("argb32") << QImage::Format_ARGB32 << false;
    QTest::newRow("argb32 premultiplied") << QImage::Format_ARGB32_Premultiplied << false;
    QTest::newRow("indexed8") << QImage::Format_Indexed8 << false;
    QTest::newRow("rgba64 (converted)") << QImage::Format_RGBA64 << false;
}

void TestQr::transparentBackground()
{
    QFETCH(QImage::Format, format);
    QFETCH(bool, throughPng);
    // Dark modules on fully transparent pixels whose colour channels are black too.
    const QImage code = QrCode::render(QStringLiteral("otpauth://totp/a?secret=JBSWY3DP"));
    // Dark modules are opaque black and everything else is transparent black, so a reader that
    // ignored alpha would see a uniformly black image with no code in it.
    QImage image(code.size(), QImage::Format_ARGB32);
    for (int y = 0; y < code.height(); ++y) {
        for (int x = 0; x < code.width(); ++x) {
            image.setPixel(x, y, qGray(code.pixel(x, y)) == 0 ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0));
        }
    }
    // The PNG row gets whatever pixel format the image reader yields; the other rows convert the
    // ARGB32 image to their format first.
    const QString text
        = throughPng ? QrImage::readText(encoded(image, "png")) : QrImage::readText(image.convertToFormat(format));
    QCOMPARE(text, QStringLiteral("otpauth://totp/a?secret=JBSWY3DP"));
}

void TestQr::opaqueFormats_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("grayscale8") << QImage::Format_Grayscale8;
    QTest::newRow("rgb32") << QImage::Format_RGB32;
    QTest::newRow("rgb888 (converted)") << QImage::Format_RGB888;
}

void TestQr::opaqueFormats()
{
    QFETCH(QImage::Format, format);
    // A grey code on a tinted background, so a wrong channel order or weighting would show.
    const QImage code = QrCode::render(QStringLiteral("otpauth://totp/b?secret=MZXW6YTBOI"));
    // Every pixel gets one of two colours, (40, 30, 90) for dark modules or (250, 240, 200) for
    // light ones, before the image is converted to the row's format.
    QImage image(code.size(), QImage::Format_RGB32);
    for (int y = 0; y < code.height(); ++y) {
        for (int x = 0; x < code.width(); ++x) {
            image.setPixel(x, y, qGray(code.pixel(x, y)) == 0 ? qRgb(40, 30, 90) : qRgb(250, 240, 200));
        }
    }
    QCOMPARE(QrImage::readText(image.convertToFormat(format)), QStringLiteral("otpauth://totp/b?secret=MZXW6YTBOI"));
}

void TestQr::failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // 4096 bytes from a seeded generator, reused after a PNG signature so that row passes the
    // signature check and fails later.
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator generator(3);
    for (char& byte : random) {
        byte = static_cast<char>(generator.bounded(256));
    }
    QImage photo(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            // A smooth coloured pattern that decodes as an image but holds no code, so it must
            // give kNoCode rather than kNotImage.
            photo.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        }
    }
    // A valid PNG of a rendered code, cut to its first half for the truncated row.
    const QByteArray png = encoded(QrCode::render(QStringLiteral("x")), "png");

    // Plain text, empty input, random bytes and broken PNGs do not decode as images at all.
    QTest::newRow("text") << QByteArray("otpauth://totp/a?secret=JBSWY3DP") << kNotImage;
    QTest::newRow("empty") << QByteArray() << kNotImage;
    QTest::newRow("random bytes") << random << kNotImage;
    QTest::newRow("PNG signature then random") << QByteArray("\x89PNG\r\n\x1a\n") + random << kNotImage;
    QTest::newRow("truncated PNG") << png.left(png.size() / 2) << kNotImage;
    QTest::newRow("photo without a code") << encoded(photo, "jpeg") << kNoCode;
    // Neither pass reads a code that is cut off: three finder patterns are needed.
    QImage cut = QrCode::render(QStringLiteral("otpauth://totp/cut?secret=JBSWY3DP"));
    // Keeps only the top half, which holds the two upper finder patterns and cuts off the lower
    // one.
    cut = cut.copy(0, 0, cut.width(), cut.height() / 2);
    QTest::newRow("half a code") << encoded(cut, "png") << kNoCode;
    // A uniform dark 1920×1080 frame with nothing on it.
    QImage blank(1920, 1080, QImage::Format_RGB32);
    blank.fill(QColor(0x2B, 0x2D, 0x30));
    QTest::newRow("dark 1080p screenshot without a code") << encoded(blank, "png") << kNoCode;
}

void TestQr::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // failureOf returns the thrown message, so a call that succeeds yields the sentinel and the
    // comparison fails.
    QCOMPARE(failureOf([&] { (void)QrImage::readText(bytes); }), message);
}

void TestQr::secondPass_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString text = QStringLiteral("otpauth://totp/Dark:eve?secret=JBFHX9CSUMMI2IFV&issuer=Dark");
    // Converted to RGB32 before invertPixels so every pixel becomes its complement, giving light
    // modules on black.
    QImage inverted = QrCode::render(text).convertToFormat(QImage::Format_RGB32);
    inverted.invertPixels();
    QTest::newRow("light modules on dark, png") << encoded(inverted, "png") << text;
    // The JPEG variant at quality 85 adds compression noise to the inverted code.
    QTest::newRow("light modules on dark, jpeg") << encoded(inverted, "jpeg", 85) << text;

    // A dark-theme window: light code on a dark page among light text.
    QImage window = ::screenshot(text, QSize(1280, 800), QPoint(700, 200), 280);
    // Inverting the whole screenshot gives light bars and a black box around a light code.
    window.invertPixels();
    QTest::newRow("dark-theme screenshot") << encoded(window, "png") << text;

    // Lit from one side: the light falls from full to a sixth across the code, so the dark
    // modules on the lit side are brighter than the paper on the shaded side and no single
    // threshold separates modules from paper everywhere.
    const QImage code = QrCode::render(text);
    // The code sits on white with 100 pixels at each side and 20 above and below before shading.
    QImage shaded(code.width() + 200, code.height() + 40, QImage::Format_Grayscale8);
    shaded.fill(255);
    QPainter(&shaded).drawImage(100, 20, code);
    for (int y = 0; y < shaded.height(); ++y) {
        uchar* line = shaded.scanLine(y);
        for (int x = 0; x < shaded.width(); ++x) {
            // Light falls linearly from 1.0 at the left edge to 0.15 at the right; e.g. a dark
            // module at x = 0 becomes 255 × 0.3 × 1.0 = 76, while paper at the far right becomes
            // 255 × 0.95 × 0.15 = 36, darker than that module.
            const double light = 1.0 - 0.85 * x / (shaded.width() - 1);
            // Only exactly black pixels count as dark modules; everything else, including the
            // white fill, is treated as paper.
            const double reflectance = line[x] == 0 ? 0.3 : 0.95;
            line[x] = static_cast<uchar>(255 * reflectance * light);
        }
    }
    QTest::newRow("shadow across the code") << encoded(shaded, "png") << text;
}

void TestQr::secondPass()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The single pass alone finds nothing here, so the row exercises the second pass.
    QCOMPARE(failureOf([&] { (void)QrImage::read(bytes, QrImage::Effort::SinglePass); }), kNoCode);
    // With the default effort the same bytes read, and the result reports that the second pass
    // produced the text.
    const QrImage::Reading reading = QrImage::read(bytes);
    QCOMPARE(reading.text, text);
    QVERIFY(reading.secondPass);
    // readText also reads these bytes, so it does not stop after the single pass.
    QCOMPARE(QrImage::readText(bytes), text);
}

void TestQr::hugeImages()
{
    const QString text = QStringLiteral("otpauth://totp/big?secret=JBSWY3DP");

    // A photo of 10,000 × 10,000 pixels is decoded at a reduced size and still reads.
    QImage big(10000, 10000, QImage::Format_Grayscale8);
    // White page with the code drawn scaled into a 3000-pixel square; the painter is scoped so it
    // finishes before the image is encoded.
    big.fill(255);
    {
        QPainter painter(&big);
        painter.drawImage(QRect(3000, 4000, 3000, 3000), QrCode::render(text));
    }
    QCOMPARE(QrImage::readText(encoded(big, "jpeg", 80)), text);

    // A well-formed PNG announcing 60,000 × 60,000 RGBA pixels is refused, not allocated.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a")
        + pngChunk("IHDR", QByteArray::fromHex("0000ea600000ea600806000000"))
        + pngChunk("IDAT", qCompress(QByteArray(4096, '\0')).mid(4)) + pngChunk("IEND", {});
    // The IDAT payload is qCompress output with its 4-byte length prefix dropped, leaving a zlib
    // stream of 4096 zero bytes, far fewer than the header announces; the result must still be
    // kNotImage.
    QCOMPARE(failureOf([&] { (void)QrImage::readText(png); }), kNotImage);
}

// Creates a QCoreApplication, with no GUI application, before running the slots.
QTEST_GUILESS_MAIN(TestQr)
#include "tst_qr.moc"
