#pragma once

#include <algorithm>
#include <cstddef>

namespace controls {

// How many bytes of UTF-8 (or UTF-16 units) of a text a control draws into `width` pixels: more
// than can show there, as a glyph that shows is at least a pixel wide and a character takes at most
// four bytes, with room for marks that take no width. A long value then costs what is visible, not
// its length.
inline std::size_t visibleTextLength(int width) { return 4 * (static_cast<std::size_t>(std::max(width, 0)) + 64); }

// How much of a field's text a label keeps: what the widest label on a screen of 16,384 pixels can
// show.
inline constexpr std::size_t kLabelTextLength = 4 * (16384 + 64);

}  // namespace controls
