/*
 * Draws an icon or a metafile centred in a client area and returns the rectangle it painted. An
 * icon is decoded into the caller's cache, which later calls reuse unchecked, so the caller must
 * clear it when the picture changes. A metafile is not rendered: a dashed box names its format.
 */
#include "controls/PictureDrawing.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

namespace controls {

namespace {

constexpr QSize kMetafilePlaceholderSize(96, 72);

// A size larger than the client overhangs on both sides: 96 in a width of 50 starts at -23.
QRect centredIn(const QRect& client, const QSize& size) {
    return QRect(client.left() + (client.width() - size.width()) / 2,
                 client.top() + (client.height() - size.height()) / 2, size.width(), size.height());
}

}  // namespace

QImage iconImage(const picture::Picture& icon) {
    const std::span<const std::uint8_t> bytes = icon.bytes();
    // Wraps the bytes without copying them, so the icon must outlive the reading.
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ICO");
    QImage largest;
    const int count = std::max(reader.imageCount(), 1);
    for (int index = 0; index < count; ++index) {
        if (!reader.jumpToImage(index) && index > 0) break;
        const QImage image = reader.read();
        // The strict comparison keeps the earlier of two images with equal area.
        if (!image.isNull() && image.width() * image.height() > largest.width() * largest.height()) largest = image;
    }
    return largest;
}

QRect drawIconOrMetafile(QPainter& painter, const QRect& client, const QColor& background,
                         const picture::Picture& picture, QImage& cache) {
    if (picture.kind() == picture::PictureKind::Icon) {
        if (cache.isNull()) cache = iconImage(picture);
        if (cache.isNull()) return {};
        const QRect target = centredIn(client, cache.size());
        // The icon's transparent parts show the view's background.
        painter.fillRect(target, background);
        painter.drawImage(target.topLeft(), cache);
        return target;
    }
    const QRect target = centredIn(client, kMetafilePlaceholderSize);
    painter.fillRect(target, background);
    painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen reaches one pixel past the rectangle's size, so 95 by 71 outlines exactly 96
    // by 72.
    painter.drawRect(target.adjusted(0, 0, -1, -1));
    painter.drawText(target, Qt::AlignCenter,
                     picture.enhancedMetafile() ? QStringLiteral("EMF") : QStringLiteral("WMF"));
    return target;
}

}  // namespace controls
