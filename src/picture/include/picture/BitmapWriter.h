#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// The same bytes as memory shared with whoever holds `owner`. A bitmap's store holds its written
// image (the head in front of the rows) unless its palette was changed while a copy shared the
// store; the bytes are then the store's own memory, as they are a run-length bitmap's source bytes,
// and only otherwise a copy. The bytes never change while `owner` is held.
struct SharedBitmapImage {
    std::shared_ptr<const void> owner;
    std::span<const std::uint8_t> bytes;
    // Decoding `bytes` gives this bitmap again, with all of its properties.
    bool decodesBack = false;
};
SharedBitmapImage writeBitmapShared(const Bitmap& bitmap);

// The same bytes handed to `sink` in a few pieces, for writing a file without a copy of the whole
// image. An exception from `sink` ends the writing.
void writeBitmap(const Bitmap& bitmap, const std::function<void(std::span<const std::uint8_t>)>& sink);

}  // namespace picture
