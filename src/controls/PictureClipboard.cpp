#include "PictureClipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "base/Exception.h"
#include "imaging/BitmapConversion.h"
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
    return imaging::readBitmap(reader);
}

}  // namespace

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
    // The bytes are held by the bitmap when it keeps them (run-length data, or the writer's own
    // bytes, whose rows it takes as they are), instead of a copy.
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
        if (!image.isNull()) return imaging::bitmapOfImage(image);
    }
    if (bmpError) std::rethrow_exception(bmpError);
    return std::nullopt;
}

QImage imageOfBitmap(const picture::Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    if (image.isNull()) throw base::EOutOfMemory("Not enough memory to copy the picture");
    bitmap.rowsToArgb32(0, bitmap.height(), 0, bitmap.width(), reinterpret_cast<std::uint32_t*>(image.bits()),
                        image.bytesPerLine() / 4);
    return image;
}

}  // namespace controls
