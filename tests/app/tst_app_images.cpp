// The app's own pictures are kept at the sizes they are drawn at, never at the file's full size.
#include "app/app_root.h"
#include "ui/kit/soft_shadow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QtTest>

#include <algorithm>

using namespace quillkey;
using namespace Qt::StringLiterals;

class TestAppImages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The window manager gets the sizes it draws, up to 128 px, each the real picture.
    void windowIconHasTheSmallSizesOnly()
    {
        const QIcon icon = AppRoot::windowIcon();
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)));
        QVERIFY(sizes.contains(QSize(128, 128)));
        QVERIFY(std::all_of(sizes.begin(), sizes.end(), [](QSize size) { return size.width() <= 128; }));
        const QImage small = icon.pixmap(QSize(32, 32)).toImage();
        QCOMPARE(small.size(), QSize(32, 32));
        // The icon's middle is drawn, not left transparent.
        QCOMPARE(qAlpha(small.pixel(16, 16)), 255);
    }

    void roundedImageKeepsTheDrawnSize_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QSize>("drawn");
        QTest::addColumn<QSize>("kept");
        QTest::newRow("resource url, smaller") << u"qrc:/quillkey/app_icon.png"_s << QSize(60, 60) << QSize(60, 60);
        QTest::newRow("resource path, hi-dpi") << u":/quillkey/app_icon.png"_s << QSize(120, 120) << QSize(120, 120);
        // A wider box is still covered by the square picture, cropped later.
        QTest::newRow("wider box") << u":/quillkey/app_icon.png"_s << QSize(80, 40) << QSize(80, 80);
        // Never scaled up: a larger box keeps the file's size.
        QTest::newRow("larger than the file") << u":/quillkey/app_icon.png"_s << QSize(1024, 1024) << QSize(512, 512);
        QTest::newRow("missing file") << u":/quillkey/no_such.png"_s << QSize(60, 60) << QSize();
    }
    void roundedImageKeepsTheDrawnSize()
    {
        QFETCH(QString, source);
        QFETCH(QSize, drawn);
        QFETCH(QSize, kept);
        const QImage image = RoundedImage::scaledImage(source, drawn);
        QCOMPARE(image.isNull(), !kept.isValid());
        if (!image.isNull()) {
            QCOMPARE(image.size(), kept);
        }
    }

    // Reading our own PNGs loads none of Qt's image format plugins (each pulls in its libraries:
    // TIFF, WebP, JPEG, MNG, colour management) on the way to the first window.
    void ownPicturesLoadNoFormatPlugin()
    {
        QVERIFY(!AppRoot::windowIcon().isNull());
        QVERIFY(!RoundedImage::scaledImage(u"qrc:/quillkey/app_icon.png"_s, QSize(60, 60)).isNull());
        QFile maps(u"/proc/self/maps"_s);
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY2(!maps.readAll().contains("/imageformats/"), "an image format plugin was loaded");
    }
};

QTEST_MAIN(TestAppImages)
#include "tst_app_images.moc"
