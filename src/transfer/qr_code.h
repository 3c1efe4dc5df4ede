#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace quillkey {

// A QR code symbol (error correction level L, the smallest version that holds the text) and its
// picture as the export pages show it.
class QrCode
{
public:
    // Logical size of the picture and the white margin inside it.
    static constexpr int kImageSize = 280;
    static constexpr int kMargin = 10;

    // Encodes the UTF-8 form of the text. Throws FormatError when it does not fit any version.
    [[nodiscard]] static QrCode encode(const QString& text);

    [[nodiscard]] int version() const { return m_version; }
    // Modules per side.
    [[nodiscard]] int size() const { return m_size; }
    [[nodiscard]] bool isDark(int x, int y) const { return m_modules[static_cast<size_t>(y * m_size + x)]; }

    // kImageSize × kImageSize logical pixels at the given device-pixel ratio: black square modules
    // without gaps on white, inside a white margin of kMargin.
    [[nodiscard]] QImage toImage(qreal devicePixelRatio = 1.0) const;
    // encode(text).toImage(devicePixelRatio).
    [[nodiscard]] static QImage render(const QString& text, qreal devicePixelRatio = 1.0);

private:
    int m_version = 0;
    int m_size = 0;
    std::vector<bool> m_modules;
};

} // namespace quillkey
