#include "picture/Thumbnail.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "BitmapAccess.h"
#include "BmpLayout.h"
#include "PixelReader.h"
#include "RunLength.h"
#include "picture/Stretch.h"

namespace picture {

namespace {

// One pixel of a row that the pixel data covers only in part, or not at all: the missing bytes
// are 0, as in a decoded bitmap's store.
std::uint32_t pixelOfPartialRow(const detail::PixelReader& reader, std::span<const std::uint8_t> data,
                                std::size_t rowOffset, int x, int bitsPerPixel) {
    const std::size_t byteStart =
        rowOffset + static_cast<std::size_t>(static_cast<std::uint64_t>(x) * bitsPerPixel / 8);
    const std::size_t byteCount = bitsPerPixel < 8 ? 1 : static_cast<std::size_t>(bitsPerPixel / 8);
    std::uint8_t pixel[4] = {};
    if (byteStart < data.size())
        std::memcpy(pixel, data.data() + byteStart, std::min(byteCount, data.size() - byteStart));
    const int xInBytes = bitsPerPixel == 1 ? x & 7 : bitsPerPixel == 4 ? x & 1 : 0;
    return reader.at(pixel, xInBytes);
}

}  // namespace

bool drawThumbnail(std::span<const std::uint8_t> blob, int width, int height, std::uint32_t* dest,
                   std::ptrdiff_t destStride) {
    if (blob.empty()) return false;
    const detail::BmpLayout layout = detail::readBmpLayout(blob);
    if (layout.empty()) return false;
    if (width <= 0 || height <= 0) return true;

    std::uint32_t colours[256];
    if (layout.bitsPerPixel <= 8) detail::fillColourLookup(layout, colours);
    const detail::PixelReader reader(layout.bitsPerPixel, colours, layout.masks);
    std::vector<int> sourceX(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) sourceX[x] = nearestSourceIndex(x, width, layout.width);

    // Stored row of each destination row.
    std::vector<int> storedRow(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const int sourceY = nearestSourceIndex(y, height, layout.height);
        storedRow[y] = layout.topDown ? sourceY : layout.height - 1 - sourceY;
    }

    if (layout.runLength()) {
        // The stream has to be followed from its start, but only the rows that are shown are kept.
        std::vector<int> kept(storedRow);
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        auto rows = detail::allocatePixelStore(static_cast<std::uint64_t>(kept.size()) * layout.rowLength,
                                               detail::PixelStore::Fill::Zero, layout.width, layout.height,
                                               layout.bitsPerPixel);
        auto slot = [&](int stored) -> std::uint8_t* {
            const auto found = std::lower_bound(kept.begin(), kept.end(), stored);
            if (found == kept.end() || *found != stored) return nullptr;
            return rows->data() + static_cast<std::size_t>(found - kept.begin()) * layout.rowLength;
        };
        detail::expandRunLength(layout.pixelData, layout.compression == BitmapCompression::Rle4, layout.width,
                                layout.height, slot);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = slot(storedRow[y]);
            std::uint32_t* out = dest + y * destStride;
            for (int x = 0; x < width; ++x) out[x] = reader.at(row, sourceX[x]);
        }
        return true;
    }

    const std::span<const std::uint8_t> data = layout.pixelData;
    for (int y = 0; y < height; ++y) {
        const std::size_t rowOffset = static_cast<std::size_t>(storedRow[y]) * layout.rowLength;
        std::uint32_t* out = dest + y * destStride;
        if (rowOffset + layout.rowLength <= data.size()) {
            const std::uint8_t* row = data.data() + rowOffset;
            for (int x = 0; x < width; ++x) out[x] = reader.at(row, sourceX[x]);
        } else {
            for (int x = 0; x < width; ++x)
                out[x] = pixelOfPartialRow(reader, data, rowOffset, sourceX[x], layout.bitsPerPixel);
        }
    }
    return true;
}

}  // namespace picture
