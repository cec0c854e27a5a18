/*
 * Draws a BMP file image at a requested size by nearest-index sampling of its stored rows, without
 * making a Bitmap first. Both entry points read the layout, refuse an empty picture, and hand
 * drawStoredRows a callback that supplies one stored row at a time. The callbacks differ in where
 * rows come from: memory, a piece reader, or a small store of expanded run-length rows. A
 * piecewise blob falls back to being read whole when its headers outrun the first piece or its
 * pixels are run-length coded.
 */
#include "picture/Thumbnail.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "BitmapAccess.h"
#include "BmpLayout.h"
#include "PixelReader.h"
#include "RunLength.h"
#include "picture/Stretch.h"

namespace picture {

namespace {

// The source column of each destination column and the stored row of each destination row.
struct Sampling {
    std::vector<int> sourceX;
    std::vector<int> storedRow;

    Sampling(const detail::BmpLayout& layout, int width, int height)
        : sourceX(static_cast<std::size_t>(width)), storedRow(static_cast<std::size_t>(height)) {
        for (int x = 0; x < width; ++x) sourceX[x] = nearestSourceIndex(x, width, layout.width);
        for (int y = 0; y < height; ++y) {
            const int sourceY = nearestSourceIndex(y, height, layout.height);
            // Bottom-up pictures store the last row first: at height 100, the top row 0 is stored
            // row 99.
            storedRow[y] = layout.topDown ? sourceY : layout.height - 1 - sourceY;
        }
    }
};

// Draws the picture whose stored row `row` starts at `fetch(row)`: rowLength bytes, those that the
// pixel data does not hold 0, as in a decoded bitmap's store.
template <class Fetch>
void drawStoredRows(const detail::BmpLayout& layout, int width, int height, std::uint32_t* dest,
                    std::ptrdiff_t destStride, const Fetch& fetch) {
    std::uint32_t colours[256];
    if (layout.bitsPerPixel <= 8) detail::fillColourLookup(layout, colours);
    const detail::PixelReader reader(layout.bitsPerPixel, colours, layout.masks);
    const Sampling sampling(layout, width, height);
    for (int y = 0; y < height; ++y) {
        // The pointer is used only until the next fetch, which lets callbacks reuse one buffer.
        const std::uint8_t* row = fetch(sampling.storedRow[y]);
        std::uint32_t* out = dest + y * destStride;
        for (int x = 0; x < width; ++x) out[x] = reader.at(row, sampling.sourceX[x]);
    }
}

void drawRunLength(const detail::BmpLayout& layout, int width, int height, std::uint32_t* dest,
                   std::ptrdiff_t destStride) {
    // The stream has to be followed from its start, but only the rows that are shown are kept.
    std::vector<int> kept = Sampling(layout, width, height).storedRow;
    // Enlarging repeats rows, so duplicates go; the order is what slot's binary search relies on.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    // Must start zeroed: expandRunLength leaves pixels that the stream skips or never reaches
    // untouched.
    auto rows =
        detail::allocatePixelStore(static_cast<std::uint64_t>(kept.size()) * layout.rowLength,
                                   detail::PixelStore::Fill::Zero, layout.width, layout.height, layout.bitsPerPixel);
    auto slot = [&](int stored) -> std::uint8_t* {
        const auto found = std::lower_bound(kept.begin(), kept.end(), stored);
        // Null makes the expansion follow the codes of a row without storing it. With kept rows
        // 10, 30 and 70, row 30 gets the second slot and row 31 gets null.
        if (found == kept.end() || *found != stored) return nullptr;
        return rows->data() + static_cast<std::size_t>(found - kept.begin()) * layout.rowLength;
    };
    detail::expandRunLength(layout.pixelData, layout.compression == BitmapCompression::Rle4, layout.width,
                            layout.height, slot);
    drawStoredRows(layout, width, height, dest, destStride, [&](int stored) { return slot(stored); });
}

}  // namespace

bool drawThumbnail(std::span<const std::uint8_t> blob, int width, int height, std::uint32_t* dest,
                   std::ptrdiff_t destStride) {
    if (blob.empty()) return false;
    const detail::BmpLayout layout = detail::readBmpLayout(blob);
    if (layout.empty()) return false;
    // Checked after the headers, so that bad data still reports its error when there is nothing to
    // draw.
    if (width <= 0 || height <= 0) return true;
    if (layout.runLength()) {
        drawRunLength(layout, width, height, dest, destStride);
        return true;
    }
    const std::span<const std::uint8_t> data = layout.pixelData;
    // Lives outside the callback because the returned pointer must outlast the call.
    std::vector<std::uint8_t> partial;
    drawStoredRows(layout, width, height, dest, destStride, [&](int stored) -> const std::uint8_t* {
        const std::size_t rowOffset = static_cast<std::size_t>(stored) * layout.rowLength;
        if (rowOffset + layout.rowLength <= data.size()) return data.data() + rowOffset;
        partial.assign(layout.rowLength, 0);
        // The test also keeps the unsigned subtraction from wrapping. With 12-byte rows and 100
        // bytes of data, row 8 starts at 96 and gets 4 bytes and 8 zeros; row 9 starts at 108 and
        // is all zero.
        if (rowOffset < data.size()) std::memcpy(partial.data(), data.data() + rowOffset, data.size() - rowOffset);
        return partial.data();
    });
    return true;
}

bool drawThumbnail(std::uint64_t blobSize, const PieceReader& readPiece, int width, int height, std::uint32_t* dest,
                   std::ptrdiff_t destStride) {
    if (blobSize == 0) return false;
    const auto drawWhole = [&] {
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(blobSize));
        readPiece(0, whole);
        return drawThumbnail(whole, width, height, dest, destStride);
    };
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(blobSize, detail::kHeadBytes)));
    readPiece(0, head);
    detail::BmpLayout layout;
    try {
        layout = detail::readBmpLayout(head, blobSize);
    } catch (const std::exception&) {
        // Headers beyond the first piece: the whole blob decides, as the decoder would.
        if (head.size() == blobSize) throw;
        return drawWhole();
    }
    if (layout.empty()) return false;
    if (width <= 0 || height <= 0) return true;
    // Run-length rows have no computable offset; the stream must be followed from its start.
    if (layout.runLength()) return drawWhole();

    std::vector<std::uint8_t> row(layout.rowLength);
    // No stored row is -1, so the first fetch always reads. Later, neighbouring output rows that
    // share a stored row cost one read.
    int rowHeld = -1;
    drawStoredRows(layout, width, height, dest, destStride, [&](int stored) -> const std::uint8_t* {
        if (stored == rowHeld) return row.data();
        const std::uint64_t rowOffset = static_cast<std::uint64_t>(stored) * layout.rowLength;
        // Clears what the previous row left, since a row cut short by the data's end overwrites
        // only its first bytes.
        std::fill(row.begin(), row.end(), std::uint8_t{0});
        if (rowOffset < layout.pixelSize) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(layout.rowLength, layout.pixelSize - rowOffset));
            readPiece(layout.pixelOffset + rowOffset, {row.data(), count});
        }
        rowHeld = stored;
        return row.data();
    });
    return true;
}

}  // namespace picture
