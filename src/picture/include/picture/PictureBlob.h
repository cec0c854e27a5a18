#pragma once

#include <cstdint>
#include <span>

namespace picture {

// The picture view's reading of an Image field: a blob that starts with the 8-byte graphic header
// (16-bit 1, 16-bit 0x0100, 32-bit length of the rest, little-endian) is decoded from byte 8, any
// other from byte 0. The thumbnails never skip it.
std::span<const std::uint8_t> skipGraphicHeader(std::span<const std::uint8_t> blob);
// The same for the first bytes of a blob of `blobSize` bytes.
std::span<const std::uint8_t> skipGraphicHeader(std::span<const std::uint8_t> blobStart, std::uint64_t blobSize);

}  // namespace picture
