/*
 * Interface for putting text on a clipboard; implementations supply setText.
 */
#pragma once

#include <QString>

namespace quillkey {

class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text) = 0;
};

} // namespace quillkey
