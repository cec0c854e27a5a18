#pragma once

// Image files of the formats that Qt reads, made in memory for tests.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <vector>

namespace imaging_testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const QByteArray& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// A small picture whose every pixel differs from its neighbours, so that a turn or a shift shows.
inline QImage patternImage(int width, int height, bool alpha) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(40 * x, 50 * y, 255 - 30 * x - 20 * y, alpha ? 60 + 20 * x : 255));
    }
    return image;
}

// `image` in a file of `format` as Qt writes it; empty when Qt cannot write that format.
inline Bytes encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return bytesOf(bytes);
}

// A JPEG file with an EXIF segment (APP1) right after its start that gives `orientation` (1 to 8).
inline Bytes withExifOrientation(Bytes jpeg, std::uint8_t orientation) {
    const Bytes app1 = {
        0xFF, 0xE1,        0,   34,               // marker, length of what follows the marker
        'E',  'x',         'i', 'f', 0, 0,        // EXIF signature
        'M',  'M',         0,   42,  0, 0, 0, 8,  // big-endian TIFF header, first IFD at 8
        0,    1,                                  // one entry:
        0x01, 0x12,        0,   3,   0, 0, 0, 1,  // Orientation, SHORT, one value
        0,    orientation, 0,   0,                // the value, padded
        0,    0,           0,   0,                // no next IFD
    };
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

inline std::uint32_t crc32(const Bytes& bytes, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG file that declares `width` x `height` RGBA pixels: its header whole and sound, an empty
// IDAT where the pixels would come, and the end.
inline Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(value >> shift));
    png.insert(png.end(), {8, 6, 0, 0, 0});
    const auto endChunk = [&png](std::size_t start) {
        const std::uint32_t crc = crc32(png, start);
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
    };
    endChunk(12);
    for (const char* type : {"IDAT", "IEND"}) {
        png.insert(png.end(), {0, 0, 0, 0});
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        endChunk(start);
    }
    return png;
}

}  // namespace imaging_testing
