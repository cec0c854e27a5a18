#include "PictureClipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMimeData>
#include <QPixelFormat>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

namespace controls {

namespace {

QByteArray byteArrayOf(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::span<const std::uint8_t> spanOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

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

picture::Bitmap bitmapOfImage(const QImage& image) {
    picture::Bitmap bitmap = bitmapFor(image.size(), image.hasAlphaChannel());
    copyPixels(image, bitmap);
    return bitmap;
}

// The image formats that the clipboard offers and Qt can read, PNG first (it is lossless and what
// most programs offer), then BMP, then the others in the order offered.
QStringList readableImageFormats(const QMimeData& data) {
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    QStringList formats;
    for (const QString& format : data.formats()) {
        if (format.startsWith(u"image/") && readable.contains(format.toLatin1())) formats << format;
    }
    std::stable_sort(formats.begin(), formats.end(), [](const QString& a, const QString& b) {
        const auto rank = [](const QString& format) {
            return format == u"image/png" ? 0 : format == u"image/bmp" ? 1 : 2;
        };
        return rank(a) < rank(b);
    });
    return formats;
}

// The names under which other programs offer the bytes of a BMP file.
bool isBmpMimeType(const QString& format) {
    for (const char* name : {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}) {
        if (format.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Reads the image in `bytes`; nothing when Qt cannot read it as `mimeType`.
std::optional<picture::Bitmap> readImage(const QByteArray& bytes, const QString& mimeType) {
    const QList<QByteArray> imageFormats = QImageReader::imageFormatsForMimeType(mimeType.toLatin1());
    if (imageFormats.isEmpty()) return std::nullopt;
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, imageFormats.first());
    return readBitmap(reader);
}

}  // namespace

std::optional<picture::Bitmap> readBitmap(QImageReader& reader) {
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) return std::nullopt;
    const QImage::Format format = reader.imageFormat();
    const bool alpha = usesAlpha(format);
    // The size has passed our own limit, which is the one that counts.
    reader.setAllocationLimit(0);
    QImage image;
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32) {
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

std::unique_ptr<QMimeData> clipboardDataOf(const picture::Picture& picture) {
    auto data = std::make_unique<QMimeData>();
    switch (picture.kind()) {
    case picture::PictureKind::Bitmap:
        if (picture.bitmap().empty()) return nullptr;
        data->setImageData(imageOfBitmap(picture.bitmap()));
        data->setData(kBitmapMimeType, byteArrayOf(picture::writeBitmap(picture.bitmap())));
        break;
    case picture::PictureKind::Icon: {
        const QByteArray bytes = byteArrayOf(picture.bytes());
        const QImage image = QImage::fromData(bytes, "ICO");
        if (!image.isNull()) data->setImageData(image);
        data->setData(QStringLiteral("image/vnd.microsoft.icon"), bytes);
        break;
    }
    case picture::PictureKind::Metafile:
        data->setData(picture.enhancedMetafile() ? QStringLiteral("image/emf") : QStringLiteral("image/wmf"),
                      byteArrayOf(picture.bytes()));
        break;
    }
    return data;
}

std::optional<picture::Bitmap> bitmapFromClipboardData(const QMimeData& data) {
    // The bytes are held by the bitmap when it keeps them (run-length data), instead of a copy.
    const auto decodeHeld = [](QByteArray offered) {
        const auto bytes = std::make_shared<const QByteArray>(std::move(offered));
        return picture::decodeBitmap(spanOf(*bytes), bytes);
    };
    if (data.hasFormat(kBitmapMimeType)) return decodeHeld(data.data(kBitmapMimeType));
    // Another program's BMP goes through our decoder as a file does, so that its depth and palette
    // survive; one that our decoder refuses is left to the other formats and Qt's readers, and its
    // error is the paste's when none of them has a picture either.
    std::exception_ptr bmpError;
    for (const QString& format : data.formats()) {
        if (!isBmpMimeType(format)) continue;
        try {
            return decodeHeld(data.data(format));
        } catch (const base::Exception&) {
            if (!bmpError) bmpError = std::current_exception();
        }
    }
    for (const QString& format : readableImageFormats(data)) {
        if (std::optional<picture::Bitmap> bitmap = readImage(data.data(format), format)) return bitmap;
    }
    // An image put there by this process is offered as a QImage only.
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull()) return bitmapOfImage(image);
    }
    if (bmpError) std::rethrow_exception(bmpError);
    return std::nullopt;
}

QImage imageOfBitmap(const picture::Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    if (image.isNull()) throw base::EOutOfMemory("Not enough memory to copy the picture");
    for (int y = 0; y < bitmap.height(); ++y)
        bitmap.rowToArgb32(y, 0, bitmap.width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

}  // namespace controls
