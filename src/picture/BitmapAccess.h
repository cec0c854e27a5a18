#pragma once

// The library's own way into a bitmap's members, for the decoder and the writer.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "BmpLayout.h"
#include "PixelReader.h"
#include "PixelStore.h"
#include "picture/Bitmap.h"

namespace picture::detail {

// Bytes that stay alive and unchanged while `owner` is held.
struct OwnedBytes {
    std::shared_ptr<const void> owner;
    std::span<const std::uint8_t> bytes;
};

struct BitmapAccess {
    // A bitmap of the layout's kind over `pixels` (rowLength x height bytes, or null when empty),
    // keeping `sourceBytes` for a run-length picture.
    static Bitmap make(const BmpLayout& layout, std::shared_ptr<PixelStore> pixels, OwnedBytes sourceBytes);

    static PixelReader reader(const Bitmap& bitmap) {
        const std::uint32_t* colours = bitmap.colourLookup_.get();
        const bool packed = bitmap.bitsPerPixel_ == 1 || bitmap.bitsPerPixel_ == 4;
        return PixelReader(bitmap.bitsPerPixel_, colours, bitmap.masks_,
                           packed ? colours + kColourLookupSize : nullptr);
    }

    static const std::shared_ptr<PixelStore>& store(const Bitmap& bitmap) { return bitmap.pixels_; }
    static const std::shared_ptr<const void>& sourceOwner(const Bitmap& bitmap) { return bitmap.sourceOwner_; }

    // Puts the writer's head into the store's head room, right in front of the rows, so that the
    // store holds the bitmap's written image. Only while the bitmap alone holds its store.
    static void placeWriterHead(Bitmap& bitmap);
};

// Everything that the writer writes in front of the pixel data of a bitmap written afresh: the
// file header, the info or core header, the masks and the colour table. At most
// PixelStore::kHeadRoom bytes.
std::vector<std::uint8_t> writerHead(const Bitmap& bitmap);

// Whether decoding `bytes` gives `bitmap` again, short of its pixels: the same size, depth, rows
// order, compression, header kind, masks, resolution, colour counts, palette and cut-short flag.
bool decodesTo(std::span<const std::uint8_t> bytes, const Bitmap& bitmap);

// Allocates a store, reporting failure and sizes beyond kMaxPixelStoreBytes as base::EInvalidGraphic.
std::shared_ptr<PixelStore> allocatePixelStore(std::uint64_t size, PixelStore::Fill fill, int width, int height,
                                               int bitsPerPixel);
// The size check of allocatePixelStore alone: base::EInvalidGraphic beyond kMaxPixelStoreBytes.
void checkPixelStoreSize(std::uint64_t size, int width, int height, int bitsPerPixel);
// The allocation alone, of any size: memory that a bitmap of this size needs on the way, beside its
// store. Failure is base::EInvalidGraphic "Not enough memory for a bitmap of ...".
std::shared_ptr<PixelStore> allocatePixelStoreOfAnySize(std::uint64_t size, PixelStore::Fill fill, int width,
                                                        int height, int bitsPerPixel);

}  // namespace picture::detail
