#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "picture/Bitmap.h"
#include "picture/Thumbnail.h"

namespace picture {

// The bitmap of a picture blob that is read piece by piece, as the picture view reads it (a blob
// that starts with the graphic header is read from byte 8): its headers when it is opened, then
// only the stored rows, and of each only the bytes, that a part of the picture needs. The pixels are
// those of decodeBitmap() of the same bytes: missing pixel data reads as 0 bytes, at every depth.
// Copies share the headers and the reader.
class PieceBitmap {
public:
    // Reads the blob's first few KiB. Nothing when the picture is to be decoded whole instead: a
    // run-length picture, one without pixels, or one whose headers do not fit in that first piece
    // or that decodeBitmap() refuses (which decodes or refuses it the same way from the whole blob).
    // A blob that fits in the first piece and is refused fails as decodeBitmap() would. What
    // `readPiece` throws passes.
    static std::optional<PieceBitmap> open(std::uint64_t blobSize, PieceReader readPiece);

    int width() const;
    int height() const;

    // The part [left, left + width) x [top, top + height) of the picture, rows from the top, as
    // opaque 0xFFRRGGBB values into `dest`, rows `destStride` pixels apart: one read a row, of the
    // bytes of those pixels. The part must lie within the picture.
    void readArgb32(int left, int top, int width, int height, std::uint32_t* dest, std::ptrdiff_t destStride) const;

    // The whole blob read and decoded as decodeBitmap() does.
    Bitmap decodeWhole() const;

private:
    struct State;
    explicit PieceBitmap(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

}  // namespace picture
