#include "picture/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "BitmapAccess.h"
#include "PagesAhead.h"
#include "base/Exception.h"

namespace picture {

namespace detail {

namespace {

std::string sizeText(int width, int height, int bitsPerPixel) {
    return std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(bitsPerPixel) +
           " bits per pixel";
}

// 256 colours, and at 1 and 4 bits per pixel behind them the colours of every byte's pixels.
std::shared_ptr<std::uint32_t[]> allocateColourLookup(int bitsPerPixel) {
    const std::size_t byteColours = bitsPerPixel == 1 ? 256 * 8 : bitsPerPixel == 4 ? 256 * 2 : 0;
    return std::make_shared_for_overwrite<std::uint32_t[]>(kColourLookupSize + byteColours);
}

// The colours of every byte's pixels behind the 256 colours, at 1 and 4 bits per pixel.
void fillByteColours(std::uint32_t* lookup, int bitsPerPixel) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4) return;
    const int perByte = 8 / bitsPerPixel;
    const unsigned mask = (1u << bitsPerPixel) - 1;
    std::uint32_t* byteColours = lookup + kColourLookupSize;
    for (unsigned value = 0; value < 256; ++value) {
        for (int k = 0; k < perByte; ++k)
            byteColours[value * perByte + k] = lookup[(value >> (8 - bitsPerPixel * (k + 1))) & mask];
    }
}

std::shared_ptr<const std::uint32_t[]> makeColourLookup(const std::vector<std::uint32_t>& palette, int bitsPerPixel) {
    auto lookup = allocateColourLookup(bitsPerPixel);
    for (std::size_t i = 0; i < 256; ++i) lookup[i] = i < palette.size() ? palette[i] | 0xFF000000u : 0xFF000000u;
    fillByteColours(lookup.get(), bitsPerPixel);
    return lookup;
}

}  // namespace

std::shared_ptr<PixelStore> allocatePixelStore(std::uint64_t size, PixelStore::Fill fill, int width, int height,
                                               int bitsPerPixel) {
    checkPixelStoreSize(size, width, height, bitsPerPixel);
    return allocatePixelStoreOfAnySize(size, fill, width, height, bitsPerPixel);
}

void checkPixelStoreSize(std::uint64_t size, int width, int height, int bitsPerPixel) {
    if (size > kMaxPixelStoreBytes) {
        throw base::EInvalidGraphic("Bitmap image is too large: " + sizeText(width, height, bitsPerPixel) + " needs " +
                                    std::to_string(size) + " bytes, at most " + std::to_string(kMaxPixelStoreBytes) +
                                    " are allowed");
    }
}

// Applies no limit of its own, for a working buffer that is larger than the bitmap it ends up as;
// such a caller checks the final size itself.
std::shared_ptr<PixelStore> allocatePixelStoreOfAnySize(std::uint64_t size, PixelStore::Fill fill, int width,
                                                        int height, int bitsPerPixel) {
    try {
        // Adding the head room to a larger size would wrap around to a small allocation. Thrown
        // inside the try, it reaches the caller as the same EInvalidGraphic as a real shortage.
        if (size > SIZE_MAX - PixelStore::kHeadRoom) throw std::bad_alloc();
        return PixelStore::allocate(static_cast<std::size_t>(size), fill);
    } catch (const std::bad_alloc&) {
        throw base::EInvalidGraphic("Not enough memory for a bitmap of " + sizeText(width, height, bitsPerPixel));
    }
}

Bitmap BitmapAccess::make(const BmpLayout& layout, std::shared_ptr<PixelStore> pixels, OwnedBytes sourceBytes) {
    Bitmap bitmap;
    bitmap.width_ = layout.width;
    bitmap.height_ = layout.height;
    bitmap.bitsPerPixel_ = layout.bitsPerPixel;
    bitmap.topDown_ = layout.topDown;
    bitmap.compression_ = layout.compression;
    bitmap.header_ = layout.header;
    bitmap.rowLength_ = layout.rowLength;
    bitmap.pixels_ = std::move(pixels);
    bitmap.masks_ = layout.masks;
    bitmap.xPixelsPerMeter_ = layout.xPixelsPerMeter;
    bitmap.yPixelsPerMeter_ = layout.yPixelsPerMeter;
    bitmap.importantColours_ = layout.importantColours;
    bitmap.sourceOwner_ = std::move(sourceBytes.owner);
    bitmap.sourceBytes_ = sourceBytes.bytes;
    bitmap.pixelDataCutShort_ = layout.cutShort;
    bitmap.palette_.resize(layout.colourCount);
    auto lookup = allocateColourLookup(layout.bitsPerPixel);
    fillColourLookup(layout, lookup.get());
    fillByteColours(lookup.get(), layout.bitsPerPixel);
    for (std::size_t i = 0; i < layout.colourCount; ++i) bitmap.palette_[i] = lookup[i];
    bitmap.colourLookup_ = std::move(lookup);
    placeWriterHead(bitmap);
    return bitmap;
}

void BitmapAccess::placeWriterHead(Bitmap& bitmap) {
    if (!bitmap.pixels_ || !bitmap.pixels_->writable()) return;
    const std::vector<std::uint8_t> head = writerHead(bitmap);
    std::memcpy(bitmap.pixels_->data() - head.size(), head.data(), head.size());
}

}  // namespace detail

Bitmap::Bitmap(int width, int height, int bitsPerPixel, std::vector<std::uint32_t> palette) {
    if (!detail::supportedDepth(bitsPerPixel))
        throw std::invalid_argument("Bitmap: unsupported bits per pixel " + std::to_string(bitsPerPixel));
    if (width < 0 || height < 0) throw std::invalid_argument("Bitmap: negative size");
    if (palette.size() > 256) throw std::invalid_argument("Bitmap: more than 256 palette entries");
    width_ = width;
    height_ = height;
    bitsPerPixel_ = bitsPerPixel;
    // Rounds the row up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 *
    // 4 = 16 bytes, one of them padding. The product is taken in 64 bits because it can overflow
    // an int.
    rowLength_ = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(bitsPerPixel) * static_cast<std::uint64_t>(width) + 31) / 32 * 4);
    const std::uint64_t size = static_cast<std::uint64_t>(rowLength_) * static_cast<std::uint64_t>(height);
    // A bitmap without width or height keeps a null store, which the other methods have to allow
    // for or exclude.
    if (size > 0) {
        pixels_ = detail::allocatePixelStore(size, detail::PixelStore::Fill::Zero, width, height, bitsPerPixel);
    }
    if (bitsPerPixel == 16) masks_ = {0x7C00, 0x03E0, 0x001F};
    if (bitsPerPixel == 32) masks_ = {0xFF0000, 0x00FF00, 0x0000FF};
    // Comes last because it also writes the head, which needs the fields and the store above.
    setPalette(std::move(palette));
}

Bitmap Bitmap::argbShell(int width, int height, bool alpha) {
    if (width < 0 || height < 0) throw std::invalid_argument("Bitmap: negative size");
    const int bitsPerPixel = alpha ? 32 : 24;
    Bitmap bitmap;
    bitmap.width_ = width;
    bitmap.height_ = height;
    bitmap.bitsPerPixel_ = bitsPerPixel;
    bitmap.rowLength_ = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
    bitmap.masks_ = alpha ? ColourMasks{0xFF0000, 0x00FF00, 0x0000FF} : ColourMasks{};
    bitmap.setPalette({});
    return bitmap;
}

Bitmap Bitmap::fromArgb32(int width, int height, const std::uint32_t* pixels, std::ptrdiff_t stride) {
    return fromArgb32(width, height, false, height, [pixels, stride](int top, int) {
        return Argb32Rows{pixels + top * stride, stride};
    });
}

Bitmap Bitmap::fromArgb32(int width, int height, bool alpha, int stripRows,
                          const std::function<Argb32Rows(int top, int count)>& strip) {
    Bitmap bitmap = argbShell(width, height, alpha);
    if (bitmap.empty()) return bitmap;
    const std::size_t rowLength = bitmap.rowLength_;
    bitmap.pixels_ =
        detail::allocatePixelStore(static_cast<std::uint64_t>(rowLength) * static_cast<std::uint64_t>(height),
                                   detail::PixelStore::Fill::Uninitialised, width, height, bitmap.bitsPerPixel_);
    std::uint8_t* const store = bitmap.pixels_->data();
    const auto pixelBytes = static_cast<std::size_t>(width) * (alpha ? 4 : 3);
    const int step = std::max(1, stripRows);
    for (int top = 0; top < height; top += step) {
        const int count = std::min(step, height - top);
        const Argb32Rows rows = strip(top, count);
        if (rows.pixels == nullptr) return Bitmap();
        for (int y = 0; y < count; ++y) {
            const std::uint32_t* source = rows.pixels + y * rows.stride;
            // Bottom-up, as every bitmap that the program makes.
            std::uint8_t* dest = store + static_cast<std::size_t>(height - 1 - (top + y)) * rowLength;
            if (alpha) {
                std::memcpy(dest, source, pixelBytes);
            } else {
                // Each pixel as its four bytes, the fourth overwritten by the next pixel; the last
                // one as three, since the padding may be shorter than a byte.
                for (int x = 0; x + 1 < width; ++x) std::memcpy(dest + 3 * x, source + x, 4);
                std::memcpy(dest + 3 * (width - 1), source + (width - 1), 3);
            }
            std::memset(dest + pixelBytes, 0, rowLength - pixelBytes);
        }
    }
    detail::BitmapAccess::placeWriterHead(bitmap);
    return bitmap;
}

Bitmap Bitmap::fromArgb32InPlace(int width, int height, bool alpha, const std::function<bool(std::uint8_t*)>& fill) {
    Bitmap bitmap = argbShell(width, height, alpha);
    if (bitmap.empty()) return bitmap;
    const int bitsPerPixel = bitmap.bitsPerPixel_;
    const std::size_t rowLength = bitmap.rowLength_;
    const auto rows = static_cast<std::size_t>(height);
    detail::checkPixelStoreSize(static_cast<std::uint64_t>(rowLength) * rows, width, height, bitsPerPixel);
    // The 32-bit pixels as given are larger than the bitmap's own at 24 bits; the store then shrinks.
    const std::size_t given = static_cast<std::size_t>(width) * 4;
    auto store = detail::allocatePixelStoreOfAnySize(
        static_cast<std::uint64_t>(given) * rows, detail::PixelStore::Fill::Uninitialised, width, height, bitsPerPixel);
    std::uint8_t* const pixels = store->data();
    if (!fill(pixels)) return Bitmap();
    if (!alpha) {
        // Row by row from the top, each pixel to a place no later than where it was, so that nothing
        // is overwritten before it is read. Each pixel is moved as its four bytes; the fourth lands
        // where the next pixel, the padding or the next row goes (at the end, within the store).
        for (std::size_t y = 0; y < rows; ++y) {
            const std::uint8_t* source = pixels + y * given;
            std::uint8_t* dest = pixels + y * rowLength;
            for (int x = 0; x < width; ++x, source += 4, dest += 3) {
                std::uint32_t pixel;
                std::memcpy(&pixel, source, 4);
                std::memcpy(dest, &pixel, 4);
            }
            std::memset(dest, 0, rowLength - static_cast<std::size_t>(width) * 3);
        }
    }
    // Bottom-up, as every bitmap that the program makes.
    std::vector<std::uint8_t> swap(rowLength);
    for (std::size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* upper = pixels + top * rowLength;
        std::uint8_t* lower = pixels + bottom * rowLength;
        std::memcpy(swap.data(), upper, rowLength);
        std::memcpy(upper, lower, rowLength);
        std::memcpy(lower, swap.data(), rowLength);
    }
    store->shrink(rowLength * rows);
    bitmap.pixels_ = std::move(store);
    detail::BitmapAccess::placeWriterHead(bitmap);
    return bitmap;
}

void Bitmap::setPalette(std::vector<std::uint32_t> palette) {
    if (palette.size() > 256) throw std::invalid_argument("Bitmap: more than 256 palette entries");
    for (auto& colour : palette) colour |= 0xFF000000u;
    colourLookup_ = detail::makeColourLookup(palette, bitsPerPixel_);
    palette_ = std::move(palette);
    // A store shared with a copy keeps the head of the copy's palette; this one is then written
    // from a copy of its pixels.
    if (pixels_.use_count() == 1) detail::BitmapAccess::placeWriterHead(*this);
}

std::span<const std::uint8_t> Bitmap::sourceBytes() const { return sourceBytes_; }

std::span<const std::uint8_t> Bitmap::pixelData() const {
    if (!pixels_) return {};
    return {pixels_->data(), pixels_->size()};
}

// `y` counts from the top of the picture. In a bottom-up bitmap of height 4, row 0 is stored row
// 3. Neither `y` nor the presence of a store is checked.
const std::uint8_t* Bitmap::row(int y) const {
    const int stored = topDown_ ? y : height_ - 1 - y;
    return pixels_->data() + static_cast<std::size_t>(stored) * rowLength_;
}

std::uint8_t* Bitmap::mutableRow(int y) {
    bool headChanged = false;
    // Rows shared with a copy, or borrowed from the bytes they were decoded from, are copied first.
    if (pixels_.use_count() > 1 || !pixels_->writable()) {
        auto own = detail::allocatePixelStore(pixels_->size(), detail::PixelStore::Fill::Uninitialised, width_, height_,
                                              bitsPerPixel_);
        std::memcpy(own->data(), pixels_->data(), pixels_->size());
        pixels_ = std::move(own);
        headChanged = true;
    }
    // The pixels no longer match the run-length bytes they came from.
    if (sourceOwner_) {
        sourceOwner_.reset();
        sourceBytes_ = {};
        compression_ = BitmapCompression::None;
        headChanged = true;
    }
    if (headChanged) detail::BitmapAccess::placeWriterHead(*this);
    return const_cast<std::uint8_t*>(row(y));
}

// The caller keeps `x` and `count` within the row. One reader serves the whole run, while
// pixelArgb32() sets one up for each pixel, so loops over a row belong here.
void Bitmap::rowToArgb32(int y, int x, int count, std::uint32_t* dest) const {
    detail::BitmapAccess::reader(*this).convert(row(y), x, count, dest);
}

void Bitmap::rowsToArgb32(int top, int count, int x, int width, std::uint32_t* dest, std::ptrdiff_t stride) const {
    if (count <= 0 || width <= 0) return;
    const detail::PixelReader reader = detail::BitmapAccess::reader(*this);
    detail::PagesAhead pages(dest, stride, count, width);
    // The bytes of a row that the part needs.
    const auto bits = static_cast<std::size_t>(bitsPerPixel_);
    const std::size_t first = static_cast<std::size_t>(x) * bits / 8;
    const std::size_t length = (static_cast<std::size_t>(x + width) * bits + 7) / 8 - first;
    for (int i = 0; i < count; ++i) {
        // Rows stored bottom-up are read here against the direction that the processor's own
        // prefetching follows, which then waits for every row's first bytes: the next row is asked
        // for while this one is converted.
        if (i + 1 < count) detail::prefetch(row(top + i + 1) + first, length);
        std::uint32_t* out = dest + i * stride;
        pages.before(out + width);
        reader.convert(row(top + i), x, width, out);
    }
}

std::uint32_t Bitmap::pixelArgb32(int x, int y) const { return detail::BitmapAccess::reader(*this).at(row(y), x); }

}  // namespace picture
