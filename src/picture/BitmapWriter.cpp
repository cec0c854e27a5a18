/*
 * Writes a Bitmap as a BMP file image: as a new vector, as shared bytes or piece by piece to a
 * sink. A run-length bitmap that still has its source bytes is given back as those bytes;
 * otherwise the image is writerHead's result followed by the stored rows. The shared form avoids a
 * copy when the store already has the right head in front of its rows.
 */
#include "picture/BitmapWriter.h"

#include <algorithm>

#include "BitmapAccess.h"
#include "BmpLayout.h"
#include "base/LittleEndian.h"

namespace picture {

namespace {

using detail::kCoreHeaderLength;
using detail::kFileHeaderLength;
using detail::kInfoHeaderLength;
// Above 8 bits per pixel a colour table is only a hint for palette displays; one entry fewer
// than at 8 bits.
constexpr std::size_t kMaxHintEntries = 255;

}  // namespace

// The result must depend on the bitmap alone, byte for byte: the decoder and writeBitmapShared
// compare it with bytes already in memory to decide whether these can be used as they are.
std::vector<std::uint8_t> detail::writerHead(const Bitmap& bitmap) {
    const bool core = bitmap.header() == BitmapHeader::Core;
    const bool indexed = bitmap.bitsPerPixel() <= 8;
    // A core header has no compression field, so it cannot announce masks.
    const bool bitFields = !core && bitmap.compression() == BitmapCompression::BitFields;
    const auto& palette = bitmap.palette();

    std::size_t entries = 0;
    if (core) {
        // A core header has no colour count: its readers take the full table for the depth.
        entries = indexed ? std::size_t{1} << bitmap.bitsPerPixel() : 0;
    } else {
        entries = std::min(palette.size(), indexed ? detail::kMaxColourEntries : kMaxHintEntries);
    }
    const std::size_t entrySize = core ? 3 : 4;
    const std::size_t headerLength = core ? kCoreHeaderLength : kInfoHeaderLength;
    // With an info header, 8 bits and 256 colours this is 14 + 40 + 1024 = 1078; with a core
    // header 14 + 12 + 768 = 794.
    const std::size_t offset = kFileHeaderLength + headerLength + (bitFields ? 12 : 0) + entries * entrySize;
    const std::size_t pixelBytes = bitmap.pixelData().size();

    // The zeros stay in what is not set below: the reserved fields and the fourth byte of a colour
    // entry.
    std::vector<std::uint8_t> head(offset, 0);
    std::uint8_t* p = head.data();
    p[0] = 'B';
    p[1] = 'M';
    base::encodeFixed32(p + 2, static_cast<std::uint32_t>(offset + pixelBytes));
    base::encodeFixed32(p + 10, static_cast<std::uint32_t>(offset));
    p += kFileHeaderLength;
    base::encodeFixed32(p, static_cast<std::uint32_t>(headerLength));
    if (core) {
        base::encodeFixed16(p + 4, static_cast<std::uint16_t>(bitmap.width()));
        base::encodeFixed16(p + 6, static_cast<std::uint16_t>(bitmap.height()));
        base::encodeFixed16(p + 8, 1);
        base::encodeFixed16(p + 10, static_cast<std::uint16_t>(bitmap.bitsPerPixel()));
    } else {
        base::encodeFixed32(p + 4, static_cast<std::uint32_t>(bitmap.width()));
        // Top-down rows are marked by a negative height: 100 rows become -100, stored as
        // 0xFFFFFF9C.
        const std::int32_t height = bitmap.topDown() ? -bitmap.height() : bitmap.height();
        base::encodeFixed32(p + 8, static_cast<std::uint32_t>(height));
        base::encodeFixed16(p + 12, 1);
        base::encodeFixed16(p + 14, static_cast<std::uint16_t>(bitmap.bitsPerPixel()));
        // A run-length bitmap without its source bytes is written as None, since its stored rows
        // are already expanded.
        base::encodeFixed32(
            p + 16, static_cast<std::uint32_t>(bitFields ? BitmapCompression::BitFields : BitmapCompression::None));
        base::encodeFixed32(p + 20, static_cast<std::uint32_t>(pixelBytes));
        base::encodeFixed32(p + 24, static_cast<std::uint32_t>(bitmap.xPixelsPerMeter()));
        base::encodeFixed32(p + 28, static_cast<std::uint32_t>(bitmap.yPixelsPerMeter()));
        base::encodeFixed32(p + 32, static_cast<std::uint32_t>(entries));
        base::encodeFixed32(p + 36, bitmap.importantColours());
    }
    p += headerLength;
    if (bitFields) {
        base::encodeFixed32(p, bitmap.masks().red);
        base::encodeFixed32(p + 4, bitmap.masks().green);
        base::encodeFixed32(p + 8, bitmap.masks().blue);
        p += 12;
    }
    for (std::size_t i = 0; i < entries; ++i, p += entrySize) {
        // A core table has its full length even if the palette is shorter: 10 colours at 4 bits
        // are followed by 6 black ones.
        const std::uint32_t colour = i < palette.size() ? palette[i] : 0;
        p[0] = static_cast<std::uint8_t>(colour);
        p[1] = static_cast<std::uint8_t>(colour >> 8);
        p[2] = static_cast<std::uint8_t>(colour >> 16);
    }
    return head;
}

namespace {

// mutableRow drops the source and resets the compression, so changed pixels are not written from
// the old stream.
bool keepsSourceBytes(const Bitmap& bitmap) {
    return (bitmap.compression() == BitmapCompression::Rle8 || bitmap.compression() == BitmapCompression::Rle4) &&
           !bitmap.sourceBytes().empty();
}

}  // namespace

std::vector<std::uint8_t> writeBitmap(const Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    if (keepsSourceBytes(bitmap)) return {bitmap.sourceBytes().begin(), bitmap.sourceBytes().end()};
    std::vector<std::uint8_t> bytes = detail::writerHead(bitmap);
    const auto pixels = bitmap.pixelData();
    // reserve + insert copies the pixels once, without zero-filling the space first.
    bytes.reserve(bytes.size() + pixels.size());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

SharedBitmapImage writeBitmapShared(const Bitmap& bitmap) {
    SharedBitmapImage image;
    if (bitmap.empty()) return image;
    if (keepsSourceBytes(bitmap)) {
        image.owner = detail::BitmapAccess::sourceOwner(bitmap);
        image.bytes = bitmap.sourceBytes();
    } else {
        const std::vector<std::uint8_t> head = detail::writerHead(bitmap);
        const std::shared_ptr<detail::PixelStore>& store = detail::BitmapAccess::store(bitmap);
        // The min keeps the pointer inside the store's head room even when the head is too long
        // for it.
        const std::uint8_t* start = store->data() - std::min(head.size(), store->headRoom());
        // The head in the store can be out of date, for example after setPalette on a bitmap that
        // shares its store; then the image is built anew.
        if (head.size() <= store->headRoom() && std::equal(head.begin(), head.end(), start)) {
            // Holding the store raises its use count, so a later mutableRow copies the rows and
            // leaves this image unchanged.
            image.owner = store;
            image.bytes = {start, head.size() + store->size()};
        } else {
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(writeBitmap(bitmap));
            image.bytes = *bytes;
            image.owner = std::move(bytes);
        }
    }
    // False, for example, for a picture decoded from uncompressed data that was cut short: its
    // store has all rows, so the written image no longer counts as cut short.
    image.decodesBack = detail::decodesTo(image.bytes, bitmap);
    return image;
}

void writeBitmap(const Bitmap& bitmap, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    if (bitmap.empty()) return;
    if (keepsSourceBytes(bitmap)) {
        sink(bitmap.sourceBytes());
        return;
    }
    const std::vector<std::uint8_t> head = detail::writerHead(bitmap);
    // The head is a local vector, so the sink must use or copy the span before it returns.
    sink(head);
    if (!bitmap.pixelData().empty()) sink(bitmap.pixelData());
}

}  // namespace picture
