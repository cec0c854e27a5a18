#pragma once

#include <cstdint>
#include <span>

#include "picture/Bitmap.h"

namespace picture {

// Decodes a BMP file image that starts at bytes[0]. No bytes give the empty bitmap.
// Errors: base::EReadError "Stream read error", base::EInvalidGraphic "Bitmap image is not valid"
// and the decoder's own messages for data it refuses.
Bitmap decodeBitmap(std::span<const std::uint8_t> bytes);

}  // namespace picture
