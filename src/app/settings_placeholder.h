#pragma once

#include "ui/kit/page_controller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The settings page as it is until the settings screen exists: its title and the version footer.
class SettingsPlaceholder : public PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened from the home screen")
    Q_PROPERTY(QString footer READ footer CONSTANT)

public:
    explicit SettingsPlaceholder(QString version, QObject* parent = nullptr)
        : PageController(parent)
        , m_version(std::move(version))
    { }

    [[nodiscard]] QString footer() const { return QStringLiteral("岚钥 ") + m_version; }

private:
    QString m_version;
};

} // namespace quillkey
