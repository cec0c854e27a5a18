#include "picture/PieceBitmap.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "BmpLayout.h"
#include "PixelReader.h"
#include "picture/BitmapDecoder.h"
#include "picture/PictureBlob.h"

namespace picture {

struct PieceBitmap::State {
    std::uint64_t blobSize = 0;
    PieceReader readPiece;
    // The blob's first bytes, which the layout's colour table points into.
    std::vector<std::uint8_t> head;
    // Where the BMP file image starts in the blob (8 after a graphic header).
    std::uint64_t imageOffset = 0;
    detail::BmpLayout layout;
    std::uint32_t colours[detail::kColourLookupSize] = {};
};

std::optional<PieceBitmap> PieceBitmap::open(std::uint64_t blobSize, PieceReader readPiece) {
    if (blobSize == 0) return std::nullopt;
    auto state = std::make_shared<State>();
    state->blobSize = blobSize;
    state->readPiece = std::move(readPiece);
    state->head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(blobSize, detail::kHeadBytes)));
    state->readPiece(0, state->head);
    const std::span<const std::uint8_t> image = skipGraphicHeader(state->head, blobSize);
    state->imageOffset = static_cast<std::uint64_t>(image.data() - state->head.data());
    try {
        state->layout = detail::readBmpLayout(image, blobSize - state->imageOffset);
    } catch (const std::exception&) {
        // The whole blob decides, as the decoder would.
        if (state->head.size() == blobSize) throw;
        return std::nullopt;
    }
    if (state->layout.empty() || state->layout.runLength()) return std::nullopt;
    if (state->layout.bitsPerPixel <= 8) detail::fillColourLookup(state->layout, state->colours);
    return PieceBitmap(std::move(state));
}

int PieceBitmap::width() const { return state_->layout.width; }

int PieceBitmap::height() const { return state_->layout.height; }

void PieceBitmap::readArgb32(int left, int top, int width, int height, std::uint32_t* dest,
                             std::ptrdiff_t destStride) const {
    if (width <= 0 || height <= 0) return;
    const detail::BmpLayout& layout = state_->layout;
    const detail::PixelReader reader(layout.bitsPerPixel, state_->colours, layout.masks);
    // The bytes that hold pixels [left, left + width) of a row, and where `left` falls in the first.
    const std::uint64_t bits = static_cast<std::uint64_t>(layout.bitsPerPixel);
    const std::size_t spanStart = static_cast<std::size_t>(static_cast<std::uint64_t>(left) * bits / 8);
    const std::size_t spanEnd = static_cast<std::size_t>((static_cast<std::uint64_t>(left + width) * bits + 7) / 8);
    const int firstPixel = left - static_cast<int>(spanStart * 8 / bits);
    std::vector<std::uint8_t> span(spanEnd - spanStart);
    const std::uint64_t pixelStart = state_->imageOffset + layout.pixelOffset;
    // In the order of the file, bottom row first in a bottom-up picture, so that the system's
    // read-ahead serves the rows that follow.
    for (int step = 0; step < height; ++step) {
        const int y = layout.topDown ? step : height - 1 - step;
        const int stored = layout.topDown ? top + y : layout.height - 1 - (top + y);
        const std::uint64_t offset = static_cast<std::uint64_t>(stored) * layout.rowLength + spanStart;
        // Bytes beyond the pixel data are 0, as in a decoded bitmap's store.
        std::fill(span.begin(), span.end(), std::uint8_t{0});
        if (offset < layout.pixelSize) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(span.size(), layout.pixelSize - offset));
            state_->readPiece(pixelStart + offset, {span.data(), count});
        }
        reader.convert(span.data(), firstPixel, width, dest + y * destStride);
    }
}

Bitmap PieceBitmap::decodeWhole() const {
    auto whole = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(state_->blobSize));
    state_->readPiece(0, *whole);
    const std::span<const std::uint8_t> image =
        std::span<const std::uint8_t>(*whole).subspan(static_cast<std::size_t>(state_->imageOffset));
    return decodeBitmap(image, std::move(whole));
}

}  // namespace picture
