#pragma once

// The main window on a catalogue of its own, and what its grid shows, for the thumbnail tests.

#include <QImage>
#include <QTest>

#include <cstdint>
#include <vector>

#include "CatalogueFixture.h"
#include "WindowFixture.h"
#include "controls/TDBGrid.h"

namespace thumbnails {

// A colour for every pixel that differs from its neighbours', so that a pixel taken from the wrong
// place shows.
inline std::uint32_t patternColour(int x, int y) {
    return static_cast<std::uint32_t>(((x * 37) % 256) << 16 | ((y * 53) % 256) << 8 | ((x * 11 + y * 29) % 256));
}

inline std::vector<std::uint8_t> patternBmp(int width, int height) { return makeBmp(width, height, patternColour); }

// The same picture made by Qt, independently of the program's picture code.
inline QImage patternImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, 0xFF000000u | patternColour(x, y));
    return image;
}

// A picture of `size` that, stretched onto `cells`, shows colour patternColour(i, j) in every
// pixel (i, j): each source pixel has the colour of the destination pixel whose span covers it.
// Whichever source pixel a nearest-neighbour stretch takes for a destination pixel, it lies in that
// span, so the expectation needs no rule for ties.
inline std::vector<std::uint8_t> spanBmp(QSize size, QSize cells) {
    return makeBmp(size.width(), size.height(), [=](int x, int y) {
        return patternColour(x * cells.width() / size.width(), y * cells.height() / size.height());
    });
}

// The picture stretched as the grid must draw it: whole pixels dropped or repeated, no blending.
// Qt takes the other pixel where a destination pixel's centre falls on the boundary between two
// source pixels; with an odd source width and height that never happens.
inline QImage stretched(const QImage& image, QSize size) {
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation).convertToFormat(QImage::Format_RGB32);
}

inline QRect asQRect(const controls::TRect& rect) {
    return QRect(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
}

// A cell less its one-pixel frame.
inline QRect inner(const QRect& cell) { return cell.adjusted(1, 1, -1, -1); }

// Empty when `actual` equals `expected` pixel for pixel; otherwise where and how they first differ.
inline QString firstDifference(const QImage& actual, const QImage& expected) {
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
    return {};
}

#define VERIFY_SAME_PIXELS(actual, expected)                                      \
    do {                                                                          \
        const QString difference = thumbnails::firstDifference(actual, expected); \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                   \
    } while (false)

// The window on a catalogue file holding `records`, in a temporary directory; boxes are answered.
struct ThumbnailWindow : WindowFixture {
    explicit ThumbnailWindow(const std::vector<CatalogueFixture::Record>& records) {
        writeRecords(records);
        show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    controls::TDBGrid& grid() const { return *form->DBGrid1; }

    // The grid's client area as the screen shows it, one pixel per device pixel.
    QImage pixels() const { return grid().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QRect cell(int dataCol, int visibleRow) const { return asQRect(grid().cellRect(dataCol, visibleRow)); }

    int columnOf(const catalogue::TField& field) const {
        const auto& columns = grid().columns();
        for (std::size_t index = 0; index < columns.size(); ++index)
            if (columns[index]->field() == &field) return static_cast<int>(index);
        return -1;
    }
};

}  // namespace thumbnails
