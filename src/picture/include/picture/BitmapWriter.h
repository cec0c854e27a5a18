#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "picture/Bitmap.h"

namespace picture {

// The BMP file image of a bitmap, as the Image field and saved files hold it:
// - an empty bitmap gives no bytes;
// - a run-length bitmap gives exactly the bytes it was decoded from;
// - a bitmap from a core header is written with a core header and 3-byte colour entries;
// - any other is written with a 40-byte info header, its masks when it uses bit-field compression,
//   its colour table (above 8 bits per pixel only when it carries one, at most 255 entries) and its
//   rows in stored order; the sizes, the pixel offset and the colour count are filled in.
std::vector<std::uint8_t> writeBitmap(const Bitmap& bitmap);

// The same bytes handed to `sink` in a few pieces, for writing a file without a copy of the whole
// image. An exception from `sink` ends the writing.
void writeBitmap(const Bitmap& bitmap, const std::function<void(std::span<const std::uint8_t>)>& sink);

}  // namespace picture
