#include "imaging/BitmapConversion.h"

#include <QImageIOHandler>
#include <QPixelFormat>

#include <algorithm>
#include <cstdint>

namespace imaging {

namespace {

bool usesAlpha(QImage::Format format) { return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha; }

// The bitmap that will take an image of this size; this is where the pixel-store limit refuses a
// huge one, before any pixels are decoded.
picture::Bitmap bitmapFor(QSize size, bool alpha) {
    return picture::Bitmap(size.width(), size.height(), alpha ? 32 : 24);
}

// Fills `bitmap` (of the image's size) from `image`: blue, green, red, and alpha at 32 bits. An image
// of another format is converted a strip of rows at a time, so that no second whole image is made.
void copyPixels(const QImage& image, picture::Bitmap& bitmap) {
    const bool alpha = bitmap.bitsPerPixel() == 32;
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    constexpr int kStrip = 64;
    for (int top = 0; top < bitmap.height(); top += kStrip) {
        const int rows = std::min(kStrip, bitmap.height() - top);
        const QImage strip =
            image.format() == format ? image : image.copy(0, top, image.width(), rows).convertToFormat(format);
        const int first = image.format() == format ? top : 0;
        const int bytesPerPixel = alpha ? 4 : 3;
        for (int y = 0; y < rows; ++y) {
            const auto* pixels = reinterpret_cast<const QRgb*>(strip.constScanLine(first + y));
            std::uint8_t* row = bitmap.mutableRow(top + y);
            for (int x = 0; x < bitmap.width(); ++x) {
                std::uint8_t* pixel = row + bytesPerPixel * x;
                pixel[0] = static_cast<std::uint8_t>(qBlue(pixels[x]));
                pixel[1] = static_cast<std::uint8_t>(qGreen(pixels[x]));
                pixel[2] = static_cast<std::uint8_t>(qRed(pixels[x]));
                if (alpha) pixel[3] = static_cast<std::uint8_t>(qAlpha(pixels[x]));
            }
        }
    }
}

}  // namespace

picture::Bitmap bitmapOfImage(const QImage& image) {
    picture::Bitmap bitmap = bitmapFor(image.size(), image.hasAlphaChannel());
    copyPixels(image, bitmap);
    return bitmap;
}

std::optional<picture::Bitmap> readBitmap(QImageReader& reader) {
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) return std::nullopt;
    // A turn by a quarter swaps the sides of the picture that is read.
    const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
    if (turned) size.transpose();
    const QImage::Format format = reader.imageFormat();
    const bool alpha = usesAlpha(format);
    // The size has passed our own limit, which is the one that counts.
    reader.setAllocationLimit(0);
    QImage image;
    if ((format == QImage::Format_RGB32 || format == QImage::Format_ARGB32) &&
        reader.transformation() == QImageIOHandler::TransformationNone) {
        // Read straight into the bitmap's memory, which Qt fills when size and format match.
        picture::Bitmap bitmap =
            picture::Bitmap::fromArgb32InPlace(size.width(), size.height(), alpha, [&](std::uint8_t* memory) {
                QImage target(memory, size.width(), size.height(), size.width() * 4, format);
                if (!reader.read(&target)) return false;
                if (target.constBits() == memory) return true;
                // Qt read it into memory of its own after all, which the copy below takes from.
                image = target;
                return false;
            });
        if (!bitmap.empty()) return bitmap;
    } else {
        std::optional<picture::Bitmap> bitmap = bitmapFor(size, alpha);
        image = reader.read();
        if (image.isNull()) return std::nullopt;
        if (image.size() == size && image.hasAlphaChannel() == alpha) {
            copyPixels(image, *bitmap);
            return bitmap;
        }
    }
    if (image.isNull()) return std::nullopt;
    return bitmapOfImage(image);
}

}  // namespace imaging
