/*
 * Turns small character maps into images: each '#' becomes an opaque black pixel and the rest
 * stays transparent. The first request builds all three images, and later ones get references to
 * the same objects.
 */
#include "GridGlyphs.h"

#include <array>

namespace controls {

namespace {

using GlyphRows = std::array<const char*, kIndicatorGlyphHeight>;

// Browse mode: a right-pointing triangle.
constexpr GlyphRows kArrow = {
    "......", "#.....", "##....", "###...", "####..", "#####.", "####..", "###...", "##....", "#.....", "......",
};

// Edit mode: an I-beam.
constexpr GlyphRows kIBeam = {
    "##.##.", "..#...", "..#...", "..#...", "..#...", "..#...", "..#...", "..#...", "..#...", "..#...", "##.##.",
};

// Insert mode: an asterisk.
constexpr GlyphRows kAsterisk = {
    "......", "......", "......", "#.#.#.", ".###..", "#####.", ".###..", "#.#.#.", "......", "......", "......",
};

// Each string must hold at least kIndicatorGlyphWidth characters, since the inner loop does not
// look for its end.
QImage makeGlyph(const GlyphRows& rows) {
    QImage image(kIndicatorGlyphWidth, kIndicatorGlyphHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and the loop writes only the black ones.
    image.fill(Qt::transparent);
    for (int y = 0; y < kIndicatorGlyphHeight; ++y) {
        for (int x = 0; x < kIndicatorGlyphWidth; ++x) {
            if (rows[static_cast<std::size_t>(y)][x] == '#') image.setPixel(x, y, qRgba(0, 0, 0, 255));
        }
    }
    return image;
}

}  // namespace

const QImage& indicatorGlyph(IndicatorGlyph glyph) {
    static const QImage arrow = makeGlyph(kArrow);
    static const QImage iBeam = makeGlyph(kIBeam);
    static const QImage asterisk = makeGlyph(kAsterisk);
    switch (glyph) {
    case IndicatorGlyph::IBeam:
        return iBeam;
    case IndicatorGlyph::Asterisk:
        return asterisk;
    case IndicatorGlyph::Arrow:
        // Leaves for the shared return, which also serves a value outside the enumeration.
        break;
    }
    return arrow;
}

}  // namespace controls
