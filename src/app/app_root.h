#pragma once

#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

class QCoreApplication;
class QGuiApplication;
class QQmlApplicationEngine;

namespace quillkey {

// The languages the program speaks.
enum class AppLanguage { zh };

// The root of the application: version, language, theme font and locale, and the window's QML.
class AppRoot
{
public:
    static inline const QString kTitle = QStringLiteral("岚钥");

    explicit AppRoot(QString version);

    [[nodiscard]] const QString& version() const { return m_version; }
    [[nodiscard]] AppLanguage language() const { return m_language; }

    // The locale of a language; the program's own texts exist for "zh" only, any other locale
    // is refused with a StateError.
    [[nodiscard]] static QLocale localeFor(const QLocale& requested);
    [[nodiscard]] static QFont themeFont();
    // Installs the toolkit's standard Chinese texts when they are there.
    static void installToolkitTranslations(QCoreApplication& app);
    // Sets the application font, locale and toolkit translations before the first window.
    void applyTo(QGuiApplication& app) const;
    // The window icon, in the sizes window managers ask for (the file's full size stays on disk).
    [[nodiscard]] static QIcon windowIcon();
    // The window's QML file.
    [[nodiscard]] static QUrl mainUrl();

private:
    QString m_version;
    AppLanguage m_language = AppLanguage::zh;
};

} // namespace quillkey
