// The thumbnail path must fail exactly as the decoder does and otherwise draw what a full decode
// stretched would; the picture view's piece by piece reading must give the decoder's pixels, its
// error, or leave the blob to the decoder. The first two bytes choose the cell, the rest is the
// picture blob.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/PictureBlob.h"
#include "picture/PieceBitmap.h"
#include "picture/Stretch.h"
#include "picture/Thumbnail.h"

namespace {

// The class name is part of the text, so two exceptions with the same message but different
// classes compare as different.
std::string errorOf(const base::Exception& error) { return std::string(error.className()) + ": " + error.what(); }

// Decodes the blob whole first and keeps any error as text, then opens it by pieces. An error from
// opening must equal the decoder's, and an empty result ends the check. Once opened, the decoder
// must have succeeded too, with the same size and pixels.
void checkPieceBitmap(std::span<const std::uint8_t> blob) {
    std::string wholeError;
    picture::Bitmap whole;
    try {
        whole = picture::decodeBitmap(picture::skipGraphicHeader(blob));
    } catch (const base::Exception& error) {
        wholeError = errorOf(error);
    }
    const picture::PieceReader readPiece = [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        // The offset is tested first, so the subtraction cannot wrap around. A read that ends
        // exactly at the blob's end passes.
        if (offset > blob.size() || buffer.size() > blob.size() - offset) std::abort();
        std::copy_n(blob.data() + offset, buffer.size(), buffer.data());
    };
    std::optional<picture::PieceBitmap> pieces;
    try {
        pieces = picture::PieceBitmap::open(blob.size(), readPiece);
    } catch (const base::Exception& error) {
        // When the whole decode succeeded, wholeError is empty and can't match, so an error from
        // opening alone aborts as well.
        if (errorOf(error) != wholeError) std::abort();
        return;
    }
    if (!pieces) return;
    if (!wholeError.empty() || pieces->width() != whole.width() || pieces->height() != whole.height()) std::abort();
    const int width = whole.width();
    const int height = std::min(whole.height(), 64);
    std::vector<std::uint32_t> read(static_cast<std::size_t>(width)), decoded(read.size());
    for (int y = 0; y < height; ++y) {
        // The start column moves with the row, so reads begin at varying offsets and run to the
        // right edge: at width 3, rows 0 to 3 start at 0, 1, 2 and 0.
        const int left = y % width;
        pieces->readArgb32(left, y, width - left, 1, read.data(), width);
        whole.rowToArgb32(y, left, width - left, decoded.data());
        if (!std::equal(read.begin(), read.begin() + (width - left), decoded.begin())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Gives 1 to 70, never zero: a byte of 69 gives 70, and 70 gives 1 again.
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

    // The pixels are compared after errors too. If decodeBitmap throws, expected is still all
    // unpainted, so a thumbnail partly drawn before its error aborts.
    if (thumbnailError != decodeError || drawn != hasPixels || thumbnail != expected) std::abort();
    checkPieceBitmap(blob);
    return 0;
}
