#include "app_root.h"

#include "core/errors.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>

namespace quillkey {

namespace {

// The theme's font and its fallbacks. Elsewhere than on Windows none of Windows' families is there,
// and each family that is asked for but missing costs every new font a search of the system's
// fallbacks (milliseconds at start): there the CJK family it falls back to comes first.
#if defined(Q_OS_WIN)
const QStringList kFontFamilies
    = {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Segoe UI Variable"), QStringLiteral("Segoe UI"),
        QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")};
#else
const QStringList kFontFamilies = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")};
#endif

// The few texts of Qt's own file dialog that its Chinese catalogue leaves in English.
class FileDialogTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    [[nodiscard]] bool isEmpty() const override { return false; }
    QString translate(
        const char* context, const char* sourceText, const char* /*disambiguation*/, int /*n*/) const override
    {
        if (qstrcmp(context, "FileDialog") != 0) {
            return {};
        }
        if (qstrcmp(sourceText, "Filter") == 0) {
            return QStringLiteral("类型");
        }
        if (qstrcmp(sourceText, "File name") == 0) {
            return QStringLiteral("文件名");
        }
        return {};
    }
};

} // namespace

AppRoot::AppRoot(QString version)
    : m_version(std::move(version))
{ }

QLocale AppRoot::localeFor(const QLocale& requested)
{
    if (requested.language() != QLocale::Chinese) {
        throw StateError(QStringLiteral("Unsupported locale: ") + requested.name());
    }
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

QFont AppRoot::themeFont()
{
    QFont font;
    font.setFamilies(kFontFamilies);
    font.setPixelSize(14);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void AppRoot::installToolkitTranslations(QCoreApplication& app)
{
    // Qt's own texts (file dialog buttons, text field menus) in Chinese; "qt" is the catalogue that
    // pulls in those of every module.
    auto* translator = new QTranslator(&app);
    if (translator->load(localeFor(QLocale(QLocale::Chinese)), QStringLiteral("qt"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
    QCoreApplication::installTranslator(new FileDialogTexts(&app));
}

void AppRoot::applyTo(QGuiApplication& app) const
{
    QLocale::setDefault(localeFor(QLocale(QLocale::Chinese)));
    installToolkitTranslations(app);
    app.setApplicationDisplayName(kTitle);
    app.setFont(themeFont());
    // The style of the toolkit's own controls (the file dialogs) comes from the resource
    // qtquickcontrols2.conf, where the controls module reads it at its first import: linking the
    // module's style API would load it and its templates library (thousands of symbols to bind) at
    // every start, and an environment setting would pass on to every program the app opens.
}

QIcon AppRoot::windowIcon()
{
    // Title bars, task bars and window switchers draw the icon at 16 to 128 px (the installed icon
    // covers larger sizes). Each size is a picture of its own, drawn at build time: a QIcon of the
    // 512 px file would keep a megabyte decoded for the life of the window, and scaling it down
    // would cost the start a decode and six scalings.
    QIcon icon;
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        QImageReader reader(QStringLiteral(":/quillkey/app_icon_%1.png").arg(side), "png");
        // Our own PNGs: without this the reader would load every image format plugin first.
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

QUrl AppRoot::mainUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Quillkey/App/Main.qml"));
}

} // namespace quillkey
