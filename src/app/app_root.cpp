#include "app_root.h"

#include "core/errors.h"

#include <QGuiApplication>
#include <QQuickStyle>

namespace quillkey {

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

void AppRoot::applyTo(QGuiApplication& app) const
{
    QLocale::setDefault(localeFor(QLocale(QLocale::Chinese)));
    app.setApplicationDisplayName(kTitle);
    app.setFont(themeFont());
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

QUrl AppRoot::mainUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Quillkey/App/Main.qml"));
}

} // namespace quillkey
