/*
 * Drops an eight-byte header from the front of a blob if its fields fit, without copying;
 * otherwise the whole span comes back.
 */
#include "picture/PictureBlob.h"

#include "base/LittleEndian.h"

namespace picture {

std::span<const std::uint8_t> skipGraphicHeader(std::span<const std::uint8_t> blob) {
    return skipGraphicHeader(blob, blob.size());
}

std::span<const std::uint8_t> skipGraphicHeader(std::span<const std::uint8_t> blob, std::uint64_t blobSize) {
    constexpr std::size_t kGraphicHeaderLength = 8;
    if (blob.size() < kGraphicHeaderLength) return blob;
    const std::uint8_t* header = blob.data();
    // The length field must equal the bytes after the header: a blobSize of 108 needs 100 here.
    const bool matches = base::decodeFixed16(header) == 1 && base::decodeFixed16(header + 2) == 0x0100 &&
                         base::decodeFixed32(header + 4) == blobSize - kGraphicHeaderLength;
    return matches ? blob.subspan(kGraphicHeaderLength) : blob;
}

}  // namespace picture
