/*
 * Turns the bytes of a BMP file image into a Bitmap, or just into its size and depth. Both start
 * with readBmpLayout, which checks the headers; the pixels are then expanded from run lengths,
 * borrowed in place or copied into a new store, and BitmapAccess::make joins layout and store. A
 * bitmap made with an owner may go on using the caller's bytes, so these must not change while the
 * owner is held.
 */
#include "picture/BitmapDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BitmapAccess.h"
#include "BmpLayout.h"
#include "RunLength.h"
#include "base/Exception.h"

namespace picture {

// Without an owner nothing can be borrowed, so the bitmap gets its own copy of what it keeps.
Bitmap decodeBitmap(std::span<const std::uint8_t> bytes) { return decodeBitmap(bytes, nullptr); }

Bitmap decodeBitmap(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) {
    if (bytes.empty()) return Bitmap();
    const detail::BmpLayout layout = detail::readBmpLayout(bytes);

    detail::OwnedBytes sourceBytes;
    // A run-length picture keeps its whole source, headers included, so that writeBitmap can give
    // back the same bytes instead of the expanded rows.
    if (layout.runLength()) {
        if (owner) {
            sourceBytes = {std::move(owner), bytes};
        } else {
            auto copy = detail::allocatePixelStoreOfAnySize(bytes.size(), detail::PixelStore::Fill::Uninitialised,
                                                            layout.width, layout.height, layout.bitsPerPixel);
            std::memcpy(copy->data(), bytes.data(), bytes.size());
            sourceBytes.bytes = {copy->data(), bytes.size()};
            sourceBytes.owner = std::move(copy);
        }
    }
    if (layout.empty()) return detail::BitmapAccess::make(layout, nullptr, std::move(sourceBytes));

    std::shared_ptr<detail::PixelStore> store;
    if (layout.runLength()) {
        // Zeros first, since a run-length stream may skip pixels or end early; those stay colour
        // index 0.
        store = detail::allocatePixelStore(layout.storeSize, detail::PixelStore::Fill::Zero, layout.width,
                                           layout.height, layout.bitsPerPixel);
        std::uint8_t* pixels = store->data();
        detail::expandRunLength(layout.pixelData, layout.compression == BitmapCompression::Rle4, layout.width,
                                layout.height,
                                [&](int y) { return pixels + static_cast<std::size_t>(y) * layout.rowLength; });
    } else {
        const bool complete = layout.pixelData.size() == layout.storeSize;
        // Bytes that have an owner and already are the bitmap's written image, as the writer's own
        // output is, lend the bitmap their rows: no copy, and written back as they are.
        if (owner && complete) {
            Bitmap bitmap =
                detail::BitmapAccess::make(layout,
                                           detail::PixelStore::borrow(owner, layout.pixelData.data(), layout.storeSize,
                                                                      static_cast<std::size_t>(layout.pixelOffset)),
                                           {});
            // The rows are lent if the head that the writer would make stands right in front of
            // them. With a 40-byte header and 256 four-byte colours that is 14 + 40 + 1024 = 1078
            // bytes. The size is tested first, because the comparison could otherwise start before
            // the blob.
            const std::vector<std::uint8_t> head = detail::writerHead(bitmap);
            if (head.size() <= layout.pixelOffset &&
                std::equal(head.begin(), head.end(), layout.pixelData.data() - head.size()))
                return bitmap;
        }
        // Only the part that the data does not cover needs zeros.
        store = detail::allocatePixelStore(
            layout.storeSize, complete ? detail::PixelStore::Fill::Uninitialised : detail::PixelStore::Fill::Zero,
            layout.width, layout.height, layout.bitsPerPixel);
        std::memcpy(store->data(), layout.pixelData.data(), layout.pixelData.size());
    }
    return detail::BitmapAccess::make(layout, std::move(store), std::move(sourceBytes));
}

bool detail::decodesTo(std::span<const std::uint8_t> bytes, const Bitmap& bitmap) {
    BmpLayout layout;
    try {
        layout = readBmpLayout(bytes);
    } catch (const base::Exception&) {
        // Bytes that the decoder would refuse cannot give the bitmap back.
        return false;
    }
    if (layout.width != bitmap.width() || layout.height != bitmap.height() ||
        layout.bitsPerPixel != bitmap.bitsPerPixel() || layout.topDown != bitmap.topDown() ||
        layout.compression != bitmap.compression() || layout.header != bitmap.header() ||
        layout.masks != bitmap.masks() || layout.xPixelsPerMeter != bitmap.xPixelsPerMeter() ||
        layout.yPixelsPerMeter != bitmap.yPixelsPerMeter() || layout.importantColours != bitmap.importantColours() ||
        layout.cutShort != bitmap.pixelDataCutShort() || layout.colourCount != bitmap.palette().size())
        return false;
    // The counts had to match above, because this lookup is padded with black: a table of 2
    // colours would otherwise equal a palette of 4 whose last two are black.
    std::uint32_t lookup[kMaxColourEntries];
    fillColourLookup(layout, lookup);
    return std::equal(bitmap.palette().begin(), bitmap.palette().end(), lookup);
}

BitmapShape readBitmapShape(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const detail::BmpLayout layout = detail::readBmpLayout(bytes);
    return {layout.width, layout.height, layout.bitsPerPixel, layout.cutShort};
}

BitmapShape readBitmapShape(std::span<const std::uint8_t> head, std::uint64_t blobSize) {
    // The blob's size decides whether the bitmap is empty; head must hold bytes whenever blobSize
    // is not 0.
    if (blobSize == 0) return {};
    const detail::BmpLayout layout = detail::readBmpLayout(head, blobSize);
    return {layout.width, layout.height, layout.bitsPerPixel, layout.cutShort};
}

}  // namespace picture
