#pragma once

// The library's own way into a bitmap's members, for the decoder and the writer.

#include <memory>
#include <vector>

#include "BmpLayout.h"
#include "PixelReader.h"
#include "PixelStore.h"
#include "picture/Bitmap.h"

namespace picture::detail {

struct BitmapAccess {
    // A bitmap of the layout's kind over `pixels` (rowLength x height bytes, or null when empty).
    static Bitmap make(const BmpLayout& layout, std::shared_ptr<PixelStore> pixels,
                       std::shared_ptr<const std::vector<std::uint8_t>> sourceBytes);

    static PixelReader reader(const Bitmap& bitmap) {
        return PixelReader(bitmap.bitsPerPixel_, bitmap.colourLookup_.get(), bitmap.masks_);
    }
};

// Allocates a store, reporting failure and sizes beyond kMaxPixelStoreBytes as base::EInvalidGraphic.
std::shared_ptr<PixelStore> allocatePixelStore(std::uint64_t size, PixelStore::Fill fill, int width, int height,
                                               int bitsPerPixel);

}  // namespace picture::detail
