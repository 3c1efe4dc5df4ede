#include "app_root.h"

#include "core/errors.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QQuickStyle>
#include <QTranslator>

namespace quillkey {

namespace {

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
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

QIcon AppRoot::windowIcon()
{
    // A QIcon made from the file keeps the 512 px picture decoded (a megabyte) for as long as the
    // window lives and hands that size to the window manager. Title bars, task bars and window
    // switchers draw it at 16 to 128 px (the installed icon covers larger sizes); these cost about 100 KB.
    QImageReader reader(QStringLiteral(":/quillkey/app_icon.png"), "png");
    const QImage full = reader.read();
    QIcon icon;
    if (full.isNull()) {
        return icon;
    }
    for (const int side : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(full.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
}

QUrl AppRoot::mainUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Quillkey/App/Main.qml"));
}

} // namespace quillkey
