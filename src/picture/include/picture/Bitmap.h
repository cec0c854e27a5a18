#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace picture {

namespace detail {
class PixelStore;
struct BitmapAccess;
}  // namespace detail

// How the pixel data of the BMP image that a bitmap came from was stored. The values are the BMP
// compression codes.
enum class BitmapCompression : std::uint32_t { None = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };

// The header that a bitmap was decoded from; the writer writes the same kind back.
enum class BitmapHeader { Info, Core };

// Where a 16- or 32-bit pixel keeps its red, green and blue bits.
struct ColourMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    friend bool operator==(const ColourMasks&, const ColourMasks&) = default;
};

// A decoded bitmap, kept in its own bit depth: 1, 4 and 8 bits are colour-table indices (a run-length
// picture expanded into such a store), 16 and 32 bits are read through colour masks, 24 bits are blue,
// green, red bytes. The rows are stored as the BMP image stored them (bottom-up unless topDown());
// every accessor that takes a row number counts from the top.
//
// Copies share the pixels; writing through mutableRow() gives the bitmap a store of its own first.
class Bitmap {
public:
    // The empty bitmap: no pixels, width and height 0.
    Bitmap() = default;

    // A new bitmap whose pixels are all 0 (colour 0 of `palette`, or black), rows bottom-up, as a
    // plain info-header bitmap without compression. `bitsPerPixel` is 1, 4, 8, 16, 24 or 32, a
    // palette has at most 256 entries (0xFFRRGGBB); otherwise std::invalid_argument. Throws
    // base::EInvalidGraphic when the size exceeds kMaxPixelStoreBytes or the memory cannot be had.
    Bitmap(int width, int height, int bitsPerPixel, std::vector<std::uint32_t> palette = {});

    // Rows of pixels 0xAARRGGBB: the first at `pixels`, each next one `stride` pixels further on.
    struct Argb32Rows {
        const std::uint32_t* pixels = nullptr;
        std::ptrdiff_t stride = 0;
    };

    // A 24-bit copy of `height` rows of `width` pixels 0xAARRGGBB (alpha ignored) starting at
    // `pixels`, rows `stride` pixels apart, top row first.
    static Bitmap fromArgb32(int width, int height, const std::uint32_t* pixels, std::ptrdiff_t stride);
    // The same of pixels that come a strip of rows at a time: `strip(top, count)` gives rows
    // [top, top + count), `count` at most `stripRows`, from the top, and they need stay valid only
    // until the next call; with `alpha` the bitmap is 32-bit and keeps the alpha bytes. The
    // bitmap's memory is had before the first strip is asked for, so that a picture beyond the size
    // limit is refused before its pixels are made. A strip without pixels ends the copy, and the
    // result is then the empty bitmap. Errors as the constructor's.
    static Bitmap fromArgb32(int width, int height, bool alpha, int stripRows,
                             const std::function<Argb32Rows(int top, int count)>& strip);

    // The same made in place: `fill` writes the pixels, 0xAARRGGBB little-endian (blue, green, red,
    // alpha bytes), `width` x 4 bytes a row, top row first, into the memory it is given, which then
    // becomes the bitmap's store: a 24-bit bitmap of them, or with `alpha` a 32-bit one that keeps
    // the alpha bytes, rows bottom-up as the constructor makes them. The memory holds the picture
    // once, however it is converted. `fill` returns false when it wrote nothing there; the result
    // is then the empty bitmap. Errors as the constructor's, for the bitmap's own size.
    static Bitmap fromArgb32InPlace(int width, int height, bool alpha, const std::function<bool(std::uint8_t*)>& fill);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    // No pixels (width or height 0).
    bool empty() const { return width_ == 0 || height_ == 0; }

    bool topDown() const { return topDown_; }
    BitmapCompression compression() const { return compression_; }
    BitmapHeader header() const { return header_; }
    // The colour table as decoded, 0xFFRRGGBB; a bitmap above 8 bits per pixel has one only when
    // its BMP image carried one.
    const std::vector<std::uint32_t>& palette() const { return palette_; }
    void setPalette(std::vector<std::uint32_t> palette);
    // The masks that 16- and 32-bit pixels are read with (the defaults 5-5-5 and 8-8-8 without
    // bit-field compression); all zero at other depths.
    ColourMasks masks() const { return masks_; }
    std::int32_t xPixelsPerMeter() const { return xPixelsPerMeter_; }
    std::int32_t yPixelsPerMeter() const { return yPixelsPerMeter_; }
    std::uint32_t importantColours() const { return importantColours_; }

    // For a run-length picture: every byte that it was decoded from, file header included.
    // Empty for any other bitmap.
    std::span<const std::uint8_t> sourceBytes() const;

    // Decoded from data that ends before all of its pixels (those missing are 0).
    bool pixelDataCutShort() const { return pixelDataCutShort_; }

    // Bytes per stored row: bits per pixel x width rounded up to a multiple of 32 bits.
    std::size_t rowLength() const { return rowLength_; }
    // All rows in stored order, rowLength() x height() bytes.
    std::span<const std::uint8_t> pixelData() const;
    // Row `y` (0 = top). Precondition: 0 <= y < height().
    const std::uint8_t* row(int y) const;
    std::uint8_t* mutableRow(int y);

    // Row `y` (0 = top), pixels [x, x + count), as opaque 0xFFRRGGBB values. Colour-table indices
    // beyond the table give black. Preconditions: 0 <= y < height(), 0 <= x, x + count <= width().
    void rowToArgb32(int y, int x, int count, std::uint32_t* dest) const;
    // Rows [top, top + count), pixels [x, x + width) of each, as rowToArgb32 gives them, into rows
    // `stride` pixels apart from `dest` on: a whole picture or a part of it into an image. Fresh
    // memory there gets its pages a few at a time just ahead of the rows written into it, which
    // costs less than a fault for each. Preconditions: those of rowToArgb32 for every row.
    void rowsToArgb32(int top, int count, int x, int width, std::uint32_t* dest, std::ptrdiff_t stride) const;
    // One pixel, as rowToArgb32 gives it.
    std::uint32_t pixelArgb32(int x, int y) const;

private:
    friend struct detail::BitmapAccess;

    // The fields of a plain bitmap of 32-bit pixels made 24-bit, or kept at 32 bits with `alpha`;
    // no store yet.
    static Bitmap argbShell(int width, int height, bool alpha);

    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 0;
    bool topDown_ = false;
    BitmapCompression compression_ = BitmapCompression::None;
    BitmapHeader header_ = BitmapHeader::Info;
    std::size_t rowLength_ = 0;
    std::shared_ptr<detail::PixelStore> pixels_;
    std::vector<std::uint32_t> palette_;
    // palette_ padded with black to 256 entries, so that any index can be looked up.
    std::shared_ptr<const std::uint32_t[]> colourLookup_;
    ColourMasks masks_;
    std::int32_t xPixelsPerMeter_ = 0;
    std::int32_t yPixelsPerMeter_ = 0;
    std::uint32_t importantColours_ = 0;
    // A run-length picture's bytes, kept alive by their owner.
    std::shared_ptr<const void> sourceOwner_;
    std::span<const std::uint8_t> sourceBytes_;
    bool pixelDataCutShort_ = false;
};

// The largest pixel store that a bitmap may have: 1 GiB, a 16384 x 16384 picture at 32 bits per
// pixel. Larger pictures are refused before anything is allocated.
inline constexpr std::uint64_t kMaxPixelStoreBytes = std::uint64_t{1} << 30;

}  // namespace picture
