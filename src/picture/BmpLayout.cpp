/*
 * Reads the headers, masks and colour table of a BMP file image in file order, then works out the
 * row length, the store size and the range of the pixel data. A reader moves over the bytes, and
 * each length is tested before it is taken, so that short data raises a picture error and not the
 * reader's out_of_range. The order of the checks decides which error wins when several rules are
 * broken. The spans in the resulting layout point into the input, which must outlive them.
 */
#include "BmpLayout.h"

#include <algorithm>
#include <optional>
#include <string>

#include "ByteReader.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"

namespace picture::detail {

namespace {

// For data that ends inside the file header, the separate masks or the colour table. Data that
// ends inside the bitmap header is reported as not valid instead.
[[noreturn]] void failStreamRead() { throw base::EReadError(base::kStreamReadError); }
[[noreturn]] void failNotValid() { throw base::EInvalidGraphic(base::kBitmapNotValid); }
[[noreturn]] void failNotValidBecause(const std::string& reason) {
    throw base::EInvalidGraphic(std::string(base::kBitmapNotValid) + ": " + reason);
}

// A product beyond 64 bits becomes UINT64_MAX and so still fails a size limit instead of wrapping
// to a small number: 2^33 times 2^31 would wrap to 0. The test for 0 guards the division.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// Red, green, blue, each a 32-bit mask; the reader must hold 12 bytes.
ColourMasks readMasks(ByteReader& reader) {
    ColourMasks masks;
    masks.red = reader.u32();
    masks.green = reader.u32();
    masks.blue = reader.u32();
    return masks;
}

// Five bits per colour at 16 bits, eight at 32; other depths have no masks.
ColourMasks defaultMasks(int bitsPerPixel) {
    if (bitsPerPixel == 16) return {0x7C00, 0x03E0, 0x001F};
    if (bitsPerPixel == 32) return {0xFF0000, 0x00FF00, 0x0000FF};
    return {};
}

}  // namespace

bool supportedDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

// With the whole blob at hand, pixelSize equals pixelData.size().
BmpLayout readBmpLayout(std::span<const std::uint8_t> bytes) { return readBmpLayout(bytes, bytes.size()); }

// `blobSize` must be at least bytes.size(), or the subtraction for pixelSize would wrap.
BmpLayout readBmpLayout(std::span<const std::uint8_t> bytes, std::uint64_t blobSize) {
    if (bytes.size() < kFileHeaderLength) failStreamRead();
    if (bytes[0] != 'B' || bytes[1] != 'M') failNotValid();

    ByteReader reader(bytes);
    reader.skip(kFileHeaderLength);
    if (reader.remaining() < 4) failNotValidBecause("the data ends inside the bitmap header");

    BmpLayout layout;
    // Read without moving the reader, because the header's length counts this field too.
    layout.headerLength = base::decodeFixed32(bytes.data() + kFileHeaderLength);
    std::uint32_t planes = 0;
    std::uint32_t compressionCode = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t colourCountField = 0;
    std::int64_t declaredHeight = 0;
    std::int64_t declaredWidth = 0;
    std::optional<ColourMasks> headerMasks;

    // Lengths below 12 and from 13 to 39 are refused.
    if (layout.headerLength == kCoreHeaderLength || layout.headerLength >= kInfoHeaderLength) {
        if (reader.remaining() < layout.headerLength) {
            failNotValidBecause("the data ends inside its " + std::to_string(layout.headerLength) + "-byte header");
        }
        // A reader of its own for the header: fields left unread in a long one are passed over,
        // and `reader` already stands right behind it.
        ByteReader header(reader.take(layout.headerLength));
        header.skip(4);
        if (layout.headerLength == kCoreHeaderLength) {
            layout.header = BitmapHeader::Core;
            layout.colourEntrySize = 3;
            declaredWidth = header.u16();
            declaredHeight = header.u16();
            planes = header.u16();
            layout.bitsPerPixel = header.u16();
        } else {
            declaredWidth = header.i32();
            declaredHeight = header.i32();
            planes = header.u16();
            layout.bitsPerPixel = header.u16();
            compressionCode = header.u32();
            imageSize = header.u32();
            layout.xPixelsPerMeter = header.i32();
            layout.yPixelsPerMeter = header.i32();
            colourCountField = header.u32();
            layout.importantColours = header.u32();
            // The fields above take exactly 40 bytes, so the masks come next.
            if (layout.headerLength >= kHeaderWithMasksLength) headerMasks = readMasks(header);
        }
    } else {
        failNotValidBecause("unknown header length " + std::to_string(layout.headerLength));
    }

    if (planes != 1) failNotValid();

    const bool maskDepth = layout.bitsPerPixel == 16 || layout.bitsPerPixel == 32;
    const bool bitFields = compressionCode == static_cast<std::uint32_t>(BitmapCompression::BitFields);
    std::optional<ColourMasks> masks;
    if (bitFields && maskDepth) {
        // A 40-byte header has its masks behind it, and reading them moves `reader` on to the
        // colour table. Lengths from 41 to 51 leave `masks` unset, which the switch below refuses.
        if (layout.headerLength == kInfoHeaderLength) {
            if (reader.remaining() < 12) failStreamRead();
            masks = readMasks(reader);
        } else {
            masks = headerMasks;
        }
    }

    // Holds at each depth, and bounds the table to 256 * 4 = 1024 bytes before its length is
    // computed.
    if (colourCountField > kMaxColourEntries) {
        failNotValidBecause("it declares " + std::to_string(colourCountField) +
                            " colour table entries, at most 256 are allowed");
    }
    layout.colourCount = colourCountField;
    // The depth is not checked yet, so the shift is limited to the three depths with a default
    // table; 4 bits give 16 entries.
    if (layout.colourCount == 0 && (layout.bitsPerPixel == 1 || layout.bitsPerPixel == 4 || layout.bitsPerPixel == 8)) {
        layout.colourCount = 1u << layout.bitsPerPixel;
    }
    const std::size_t tableLength = layout.colourCount * layout.colourEntrySize;
    if (reader.remaining() < tableLength) failStreamRead();
    layout.colourTable = reader.take(tableLength);

    // The pixel data, and whether this bitmap can be made at all.
    if (!supportedDepth(layout.bitsPerPixel)) {
        failNotValidBecause(std::to_string(layout.bitsPerPixel) + " bits per pixel are not supported");
    }
    switch (compressionCode) {
    case static_cast<std::uint32_t>(BitmapCompression::None):
        layout.compression = BitmapCompression::None;
        // Masks stored in the header are ignored without bit-field compression.
        layout.masks = defaultMasks(layout.bitsPerPixel);
        break;
    case static_cast<std::uint32_t>(BitmapCompression::Rle8):
        if (layout.bitsPerPixel != 8) failNotValid();
        layout.compression = BitmapCompression::Rle8;
        break;
    case static_cast<std::uint32_t>(BitmapCompression::Rle4):
        if (layout.bitsPerPixel != 4) failNotValid();
        layout.compression = BitmapCompression::Rle4;
        break;
    case static_cast<std::uint32_t>(BitmapCompression::BitFields):
        // Also refuses bit fields at depths other than 16 and 32, where no masks were read.
        if (!masks) failNotValid();
        layout.compression = BitmapCompression::BitFields;
        layout.masks = *masks;
        break;
    default:
        failNotValid();
    }

    // INT32_MIN has no positive counterpart in an int, so it must go before the sign is dropped.
    if (declaredWidth < 0 || declaredHeight == INT32_MIN) failNotValid();
    layout.topDown = declaredHeight < 0;
    if (layout.topDown && layout.runLength()) failNotValid();
    layout.width = static_cast<int>(declaredWidth);
    layout.height = static_cast<int>(layout.topDown ? -declaredHeight : declaredHeight);

    // Rows are padded to whole 32-bit units: 10 pixels at 1 bit give (10 + 31) / 32 * 4 = 4 bytes.
    // The sum is done in 64 bits so that a large width cannot overflow.
    const std::uint64_t rowLength =
        (static_cast<std::uint64_t>(layout.bitsPerPixel) * static_cast<std::uint64_t>(layout.width) + 31) / 32 * 4;
    const std::uint64_t storeSize = saturatingProduct(rowLength, static_cast<std::uint64_t>(layout.height));
    // Checked before the sizes are narrowed to size_t.
    if (storeSize > kMaxPixelStoreBytes) {
        throw base::EInvalidGraphic(
            "Bitmap image is too large: " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
            " at " + std::to_string(layout.bitsPerPixel) + " bits per pixel needs " +
            (storeSize == UINT64_MAX ? std::string("more than 2^64") : std::to_string(storeSize)) + " bytes, at most " +
            std::to_string(kMaxPixelStoreBytes) + " are allowed");
    }
    layout.rowLength = static_cast<std::size_t>(rowLength);
    layout.storeSize = static_cast<std::size_t>(storeSize);

    const std::uint64_t declaredData = imageSize != 0 ? imageSize : storeSize;
    // With a 24-byte store, an image size of 26 is cut to 24, while one of 20 is kept and makes
    // the picture cut short even if more bytes follow.
    const std::uint64_t wanted = layout.runLength() ? declaredData : std::min<std::uint64_t>(declaredData, storeSize);
    layout.pixelOffset = bytes.size() - reader.remaining();
    layout.pixelSize = std::min<std::uint64_t>(wanted, blobSize - layout.pixelOffset);
    // May be shorter than pixelSize when only the start of the blob was given, so cutShort below
    // is judged by pixelSize.
    layout.pixelData = reader.takeAtMost(wanted);
    // A run-length picture with image size 0 declares nothing to fall short of, so it does not
    // count as cut short.
    layout.cutShort =
        layout.runLength() ? imageSize != 0 && layout.pixelSize < imageSize : layout.pixelSize < layout.storeSize;
    return layout;
}

// `lookup256` must have room for 256 values, as all of them are written whatever the colour count.
void fillColourLookup(const BmpLayout& layout, std::uint32_t* lookup256) {
    for (std::uint32_t i = 0; i < kMaxColourEntries; ++i) {
        if (i < layout.colourCount) {
            const std::uint8_t* entry = layout.colourTable.data() + i * layout.colourEntrySize;
            // Table bytes 33 22 11 become 0xFF112233; a fourth byte is not read.
            lookup256[i] = 0xFF000000u | std::uint32_t{entry[2]} << 16 | std::uint32_t{entry[1]} << 8 | entry[0];
        } else {
            // An 8-bit pixel can name an entry beyond a short table, and finds black there.
            lookup256[i] = 0xFF000000u;
        }
    }
}

}  // namespace picture::detail
