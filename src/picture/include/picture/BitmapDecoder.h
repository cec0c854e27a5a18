#pragma once

#include <cstdint>
#include <memory>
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
// The same for bytes that stay alive and unchanged while `owner` is held: a run-length bitmap then
// keeps a reference to them instead of a copy, and bytes that already are the bitmap's written
// image (the writer's own output) lend it their rows, which it copies only to change them.
Bitmap decodeBitmap(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner);

// What decodeBitmap() says of `bytes`, without making the bitmap: the same errors, short of running
// out of memory for the pixels, and the size and depth it would give. Decoding beyond the headers
// cannot fail otherwise: missing pixels are 0, damaged run-length data shows what it holds. `bytes`
// may end after the colour table when only the shape is wanted; pixelDataCutShort then says so.
struct BitmapShape {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool pixelDataCutShort = false;  // as Bitmap::pixelDataCutShort() would say
};
BitmapShape readBitmapShape(std::span<const std::uint8_t> bytes);
// The same from the first bytes of a blob of `blobSize` bytes, which hold its headers: a header that
// goes beyond `head` fails as a blob cut short there would, and pixelDataCutShort is the whole blob's.
BitmapShape readBitmapShape(std::span<const std::uint8_t> head, std::uint64_t blobSize);

}  // namespace picture
