#pragma once

#include <QImage>

namespace controls {

// The glyphs of the grid's indicator column, black on transparent.
enum class IndicatorGlyph { Arrow, IBeam, Asterisk };

inline constexpr int kIndicatorGlyphWidth = 6;
inline constexpr int kIndicatorGlyphHeight = 11;

const QImage& indicatorGlyph(IndicatorGlyph glyph);

}  // namespace controls
