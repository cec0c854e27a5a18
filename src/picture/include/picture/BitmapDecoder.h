#pragma once

#include <cstdint>
#include <span>

#include "picture/Bitmap.h"

namespace picture {

// Decodes a BMP file image that starts at bytes[0]. No bytes give the empty bitmap.
// Errors: base::EReadError "Stream read error" (fewer than 14 bytes, data ending inside the masks or
// the colour table); base::EInvalidGraphic "Bitmap image is not valid" (no "BM", planes other than 1,
// pixel data that cannot be made into a bitmap), and the same text followed by ": " and the reason
// for data that does not fit the decoder (a header cut short or of unknown length, more than 256
// colour entries, unsupported bits per pixel); base::EInvalidGraphic "Bitmap image is too large: ..."
// beyond kMaxPixelStoreBytes, "Not enough memory for a bitmap of ..." when the store cannot be had.
// Pixel data shorter than the picture leaves the rest of the pixels 0.
Bitmap decodeBitmap(std::span<const std::uint8_t> bytes);

// What decodeBitmap() would give `bytes` for size and depth, read from the headers alone, with the
// errors that the headers give. `bytes` may end after the colour table: the pixels are not looked at.
struct BitmapShape {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};
BitmapShape readBitmapShape(std::span<const std::uint8_t> bytes);

}  // namespace picture
