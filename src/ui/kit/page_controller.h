#pragma once

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// Base of the controllers shown as pages or sheets (see platform/navigator.h): a page closes itself
// with a result through closeRequested().
class PageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pages are made by their flows")

public:
    using QObject::QObject;

Q_SIGNALS:
    void closeRequested(const QVariant& result);
};

} // namespace quillkey
