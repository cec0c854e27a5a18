// The thumbnail path must fail exactly as the decoder does and otherwise draw what a full decode
// stretched would. The first two bytes choose the cell, the rest is the picture blob.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/Stretch.h"
#include "picture/Thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = 1 + data[0] % 70;
    const int height = 1 + data[1] % 20;
    const std::span<const std::uint8_t> blob(data + 2, size - 2);
    const std::uint32_t unpainted = 0x12345678;

    std::vector<std::uint32_t> thumbnail(static_cast<std::size_t>(width * height), unpainted);
    std::string thumbnailError;
    bool drawn = false;
    try {
        drawn = picture::drawThumbnail(blob, width, height, thumbnail.data(), width);
    } catch (const base::Exception& error) {
        thumbnailError = std::string(error.className()) + ": " + error.what();
    }

    std::vector<std::uint32_t> expected(thumbnail.size(), unpainted);
    std::string decodeError;
    bool hasPixels = false;
    try {
        const picture::Bitmap bitmap = picture::decodeBitmap(blob);
        hasPixels = !bitmap.empty();
        picture::stretchBitmap(bitmap, width, height, expected.data(), width);
    } catch (const base::Exception& error) {
        decodeError = std::string(error.className()) + ": " + error.what();
    }

    if (thumbnailError != decodeError || drawn != hasPixels || thumbnail != expected) std::abort();
    return 0;
}
