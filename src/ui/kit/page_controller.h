#pragma once

#include "platform/page_result.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// Base of the controllers shown as pages or sheets (see platform/navigator.h): a page closes itself
// with its result through closeRequested().
class PageController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Pages are made by their flows")

public:
    using QObject::QObject;

Q_SIGNALS:
    void closeRequested(const quillkey::PageResult& result);
};

} // namespace quillkey
