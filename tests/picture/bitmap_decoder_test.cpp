/*
 * Checks the bitmap decoder from several sides: pixel hashes against another program's decoding,
 * outcome strings for damaged input, and exact pixels for small files built in memory. Errors are
 * turned into text, so that a refusal and a successful decode can be compared in the same table.
 * Other tests hold two ways to one result against each other: reading only the shape against a
 * full decode, and converting many rows at once against single rows or single pixels. The last
 * ones look at the properties that a decoded bitmap keeps besides its pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Exception.h"
#include "base/MappedPages.h"
#include "picture/BitmapDecoder.h"

namespace {

using namespace picture_test;
using picture::Bitmap;
using picture::BitmapCompression;
using picture::decodeBitmap;

// Sixteen digits with leading zeros, plus the terminator, fill the 17 characters. Comparing hashes
// as text makes a failure print them in the hexadecimal form of references.txt.
std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// "decodes WxHxBPP", or the error's class and message.
std::string outcome(const Bytes& bytes) {
    // Only base::Exception becomes text. Anything else, such as std::bad_alloc, leaves this
    // function and fails the test, so no expected string can cover it by accident.
    try {
        const Bitmap bitmap = decodeBitmap(bytes);
        return "decodes " + std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) + "x" +
               std::to_string(bitmap.bitsPerPixel());
    } catch (const base::Exception& error) {
        return std::string(error.className()) + ": " + error.what();
    }
}

void expectMatchesImageMagick(const std::vector<Reference>& references) {
    // Without this check an empty list, as from an unreadable references.txt, would pass with
    // nothing compared.
    ASSERT_FALSE(references.empty());
    for (const auto& reference : references) {
        SCOPED_TRACE(reference.name);
        Bitmap bitmap;
        ASSERT_NO_THROW(bitmap = decodeBitmap(reference.bytes));
        // The dimensions are compared on their own because the hash covers only the pixel bytes: a
        // 2 x 3 and a 3 x 2 picture with the same bytes have the same hash. A mismatch here ends
        // the whole loop, while a wrong hash below lets the remaining pictures be checked.
        ASSERT_EQ(bitmap.width(), reference.width);
        ASSERT_EQ(bitmap.height(), reference.height);
        EXPECT_EQ(hex(fnv1a64(rgbBytes(bitmap))), hex(reference.rgbHash)) << "pixels differ from ImageMagick's";
    }
}

TEST(BitmapDecoder, BmpSuiteGoodImagesMatchImageMagick) { expectMatchesImageMagick(loadReferences("bmpsuite")); }

// Every depth, bit-fields 555/565/888, RLE4 and RLE8 (with deltas), core headers, top-down rows,
// V4/V5 headers with their own masks, widths 1 to 33.
TEST(BitmapDecoder, GeneratedCorpusMatchesImageMagick) { expectMatchesImageMagick(loadReferences("generated")); }

TEST(BitmapDecoder, BmpSuiteBadImagesAreRefusedOrDecoded) {
    struct Case {
        const char* file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"badbitcount.bmp", kNotValid + ": 30000 bits per pixel are not supported"},
        {"badbitssize.bmp", "decodes 127x64x1"},  // image size beyond the data: what remains is used
        {"baddens1.bmp", "decodes 127x64x1"},
        {"baddens2.bmp", "decodes 127x64x1"},
        {"badfilesize.bmp", "decodes 127x64x1"},    // the file size field is not read
        {"badheadersize.bmp", "decodes 127x64x1"},  // a 66-byte info header
        {"badpalettesize.bmp", kNotValid + ": it declares 305402420 colour table entries, at most 256 are allowed"},
        {"badplanes.bmp", kNotValid},
        {"badrle.bmp", "decodes 127x64x8"},  // runs past the row are dropped
        {"badrle4.bmp", "decodes 127x64x4"},
        {"badrle4bis.bmp", "decodes 127x64x4"},
        {"badrle4ter.bmp", "decodes 127x64x4"},
        {"badrlebis.bmp", "decodes 127x64x8"},
        {"badrleter.bmp", "decodes 127x64x8"},
        {"badwidth.bmp", kNotValid},
        {"pal8badindex.bmp", "decodes 127x64x8"},
        {"reallybig.bmp",
         "EInvalidGraphic: Bitmap image is too large: 3000000 x 2000000 at 24 bits per pixel needs "
         "18000000000000 bytes, at most 1073741824 are allowed"},
        {"rgb16-880.bmp", "decodes 127x64x16"},
        {"rletopdown.bmp", kNotValid},          // run-length rows cannot be top-down
        {"shortfile.bmp", "decodes 127x64x1"},  // the missing rows stay 0
    };
    // Ties this table to the shared list that ReadingTheShapeAgreesWithDecoding also reads. Only
    // the lengths are compared, not the names.
    ASSERT_EQ(cases.size(), std::size(kBadSuiteFiles));
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(readFile(dataPath(std::string("bmpsuite/bad/") + c.file))), c.expected) << c.file;
    }
}

// Malformed and hostile data: refused with a message, or decoded, never a crash or a huge allocation.
TEST(BitmapDecoder, HostileInputs) {
    // EXPECT rather than ASSERT, so one wrong outcome does not hide the later cases; the case's
    // name says which one failed.
    for (const auto& c : hostileInputs()) EXPECT_EQ(outcome(c.bytes), c.expected) << c.name;
}

// The check that vimbrola-cds verify makes without a pixel store says what the decoder says.
TEST(BitmapDecoder, ReadingTheShapeAgreesWithDecoding) {
    // Gathers the refused and damaged inputs of the tests above, then adds a good picture and a
    // shortened copy of it. No expected values are needed, because the two functions are compared
    // with each other.
    std::vector<Bytes> inputs;
    for (const auto& c : hostileInputs()) inputs.push_back(c.bytes);
    for (const char* file : kBadSuiteFiles) inputs.push_back(readFile(dataPath(std::string("bmpsuite/bad/") + file)));
    const Bytes good = readFile(dataPath("bmpsuite/good/rgb24.bmp"));
    inputs.push_back(good);
    // The same file without its last byte tries the cut-short flag at the edge, where as little as
    // possible is missing.
    inputs.push_back(Bytes(good.begin(), good.end() - 1));
    for (const Bytes& bytes : inputs) {
        // Each string ends up as either a shape or an error message. If one function refuses what
        // the other accepts, or both refuse with different words, the strings differ.
        std::string decoded, checked;
        try {
            const Bitmap bitmap = decodeBitmap(bytes);
            // Built here rather than by outcome(), which does not report whether the pixel data
            // was cut short.
            decoded = std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) + "x" +
                      std::to_string(bitmap.bitsPerPixel()) + (bitmap.pixelDataCutShort() ? " cut short" : "");
        } catch (const base::Exception& error) {
            decoded = error.what();
        }
        try {
            // A try block of its own, so that this call is made even when decoding has thrown.
            const picture::BitmapShape shape = picture::readBitmapShape(bytes);
            checked = std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x" +
                      std::to_string(shape.bitsPerPixel) + (shape.pixelDataCutShort ? " cut short" : "");
        } catch (const base::Exception& error) {
            checked = error.what();
        }
        EXPECT_EQ(checked, decoded);
    }
}

// The decisions for data that the format leaves open, shown on pixels.
TEST(BitmapDecoder, PixelsForIncompleteOrOutOfRangeData) {
    // The run-length rows in this table can be traced by hand. In {5, 1, 0, 0, 1, 2, 0, 1} at 3 x
    // 2, a run of five 1s fills the bottom row and loses two pixels, 0, 0 ends the line, one 2
    // starts the top row, and 0, 1 ends the picture. In the delta case, 0, 2, 2, 1 moves two
    // columns right and one row up, from column 1 to column 3.
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::uint32_t> pixels;  // top row first
    };
    // Opaque black stands for an index without a colour entry. It differs from grey(0), so a test
    // can tell such an index from a pixel that was never written and stayed at index 0.
    // Overlapping masks are also worked out singly: from 0x12345678 the full-width red mask keeps
    // the top byte 0x12, green 0xFFFF gives 0x56 and blue 0xFF gives 0x78.
    const std::uint32_t black = 0xFF000000;
    // clang-format off
    const std::vector<Case> cases = {
        {"indices beyond the colour table are black",
         BmpBytes().fileHeader().info(4, 1, 8, 0, 0, 3).greyTable(3).u8({0, 2, 3, 255}),
         {grey(0), grey(2), black, black}},
        // Bottom-up: the data holds the bottom row; the top row is missing and keeps index 0.
        {"a short final row keeps index 0",
         BmpBytes().fileHeader().info(2, 2, 8, 0, 0, 3).greyTable(3).u8({1, 2, 0, 0, 2}),
         {grey(2), grey(0), grey(1), grey(2)}},
        {"the image size field limits the data",
         BmpBytes().fileHeader().info(2, 1, 8, 0, 1, 3).greyTable(3).u8({1, 2, 0, 0}), {grey(1), grey(0)}},
        {"an image size beyond the data takes what remains",
         BmpBytes().fileHeader().info(2, 1, 8, 0, 1000, 3).greyTable(3).u8({1, 2}), {grey(1), grey(2)}},
        // The pixel offset field says 0; the pixels follow the colour table all the same.
        {"pixels follow the colour table, not the offset field",
         BmpBytes().fileHeader().info(1, 1, 8, 0, 0, 2).greyTable(2).u8({1, 0, 0, 0}), {grey(1)}},
        {"top-down rows", BmpBytes().fileHeader().info(1, -2, 8, 0, 0, 3).greyTable(3).u8({1, 0, 0, 0, 2, 0, 0, 0}),
         {grey(1), grey(2)}},
        {"masks all zero give black",
         BmpBytes().fileHeader().info(1, 1, 32, 3).u32(0).u32(0).u32(0).u32(0xFFFFFFFF), {black}},
        {"overlapping and 32-bit wide masks",
         BmpBytes().fileHeader().info(1, 1, 32, 3).u32(0xFFFFFFFF).u32(0xFFFF).u32(0xFF).u32(0x12345678),
         {0xFF125678}},
        {"a mask of one bit is 0 or 255",
         BmpBytes().fileHeader().info(2, 1, 16, 3).u32(0x8000).u32(0).u32(0x1).u16(0x8000).u16(0x0001),
         {0xFFFF0000, 0xFF0000FF}},
        // A V4 header's masks count with bit-field compression only.
        {"V4 header masks with bit-fields",
         BmpBytes().fileHeader().u32(108).i32(1).i32(1).u16(1).u16(16).u32(3).zeros(20)
             .u32(0xF800).u32(0x07E0).u32(0x001F).zeros(56).u16(0xF800).u16(0),
         {0xFFFF0000}},
        {"V4 header masks without compression are not used",
         BmpBytes().fileHeader().u32(108).i32(1).i32(1).u16(1).u16(16).u32(0).zeros(20)
             .u32(0xF800).u32(0x07E0).u32(0x001F).zeros(56).u16(0x7C00).u16(0),
         {0xFFFF0000}},
        {"RLE8 run past the row is dropped", rle8(3, 2, {5, 1, 0, 0, 1, 2, 0, 1}), {grey(2), grey(0), grey(0), grey(1), grey(1), grey(1)}},
        {"RLE8 delta leaves index 0", rle8(4, 2, {1, 3, 0, 2, 2, 1, 1, 4, 0, 1}),
         {grey(0), grey(0), grey(0), grey(4), grey(3), grey(0), grey(0), grey(0)}},
        {"RLE8 absolute run cut short keeps what is there", rle8(4, 1, {0, 4, 5, 6}), {grey(5), grey(6), grey(0), grey(0)}},
        {"RLE8 end of line on a full row", rle8(2, 2, {2, 1, 0, 0, 2, 2}), {grey(2), grey(2), grey(1), grey(1)}},
        {"RLE4 runs alternate nibbles", rle4(5, 1, {5, 0x12, 0, 1}), {grey(1), grey(2), grey(1), grey(2), grey(1)}},
        {"RLE4 absolute run, padded", rle4(4, 2, {0, 3, 0x34, 0x50, 0, 0, 1, 0x66}),
         {grey(6), grey(0), grey(0), grey(0), grey(3), grey(4), grey(5), grey(0)}},
        {"RLE4 runs and an odd absolute run from odd columns", rle4(8, 1, {1, 0x70, 3, 0x12, 0, 3, 0x34, 0x50, 1, 0x90, 0, 1}),
         {grey(7), grey(1), grey(2), grey(1), grey(3), grey(4), grey(5), grey(9)}},
        {"RLE4 even absolute run from an odd column", rle4(6, 1, {1, 0x20, 0, 4, 0x12, 0x34, 1, 0x50, 0, 1}),
         {grey(2), grey(1), grey(2), grey(3), grey(4), grey(5)}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap;
        ASSERT_NO_THROW(bitmap = decodeBitmap(c.bytes));
        // Comparing whole vectors checks the number of pixels too, so a picture of the wrong size
        // fails even if its first pixels agree.
        EXPECT_EQ(argbPixels(bitmap), c.pixels);
    }
}

// Pixels of 1 and 4 bits read from any column, for any count, as one by one.
TEST(BitmapDecoder, PackedPixelsFromAnyColumn) {
    for (const int bits : {1, 4}) {
        // 21 pixels end inside a byte at both depths: 2 bytes and 5 bits at 1 bit per pixel, 10
        // bytes and a half at 4 bits.
        const int width = 21;
        // Four colours are fewer than the 16 indices that 4 bits can hold, so the pattern below
        // also reaches indices beyond the palette.
        Bitmap bitmap(width, 2, bits, {0x102030, 0x405060, 0x708090, 0xA0B0C0});
        for (int y = 0; y < 2; ++y) {
            std::uint8_t* row = bitmap.mutableRow(y);
            for (std::size_t i = 0; i < bitmap.rowLength(); ++i) row[i] = static_cast<std::uint8_t>(i * 37 + y * 101);
        }
        for (int x = 0; x < width; ++x) {
            // Every start column is paired with every count that fits, including 0, so runs begin
            // and end at each position within a byte.
            for (int count = 0; x + count <= width; ++count) {
                std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
                // Row 1 rather than row 0, so that a mistake in finding the row would show as
                // well.
                bitmap.rowToArgb32(1, x, count, pixels.data());
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(pixels[i], bitmap.pixelArgb32(x + i, 1)) << bits << " bits, x " << x << " + " << i;
            }
        }
    }
}

// Many rows at once give what row by row gives: whole pictures and parts of them, into fresh memory
// (over a megabyte, so that its pages are asked for ahead of the rows) and into memory already
// written, rows going up or down in memory; what lies between the rows is left as it was.
TEST(BitmapDecoder, RowsIntoAnImageAsRowByRow) {
    constexpr int kWidth = 700;
    // 700 x 420 pixels of 4 bytes are 1,176,000 bytes, just above the 1,048,576 of a megabyte.
    // Making the picture smaller would lose the case that the comment above describes.
    constexpr int kHeight = 420;
    constexpr std::uint32_t kUntouched = 0x5A5A5A5A;
    struct Part {
        int top, count, x, width;
        // Counted in pixels, not bytes, from the start of one row to the start of the next;
        // negative when each later row lies at a lower address.
        std::ptrdiff_t stride;
        bool fresh;
    };
    // The second pair leaves gaps: rows of 600 pixels at a stride of 703 have 103 pixels between
    // them. The last part is a single row, the bottom one, without its first column.
    const Part parts[] = {
        {0, kHeight, 0, kWidth, kWidth, true},   {0, kHeight, 0, kWidth, kWidth, false},
        {7, 400, 13, 600, kWidth + 3, true},     {7, 400, 13, 600, kWidth + 3, false},
        {0, kHeight, 0, kWidth, -kWidth, false}, {kHeight - 1, 1, 1, kWidth - 1, kWidth, true},
    };
    std::vector<std::uint32_t> palette(256);
    // The odd multiplier makes all 256 entries differ, even in their low 24 bits, so a wrong index
    // cannot give the right colour.
    for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint32_t>(i * 0x030507);
    for (const int bits : {1, 4, 8, 16, 24, 32}) {
        Bitmap bitmap(kWidth, kHeight, bits, bits <= 8 ? palette : std::vector<std::uint32_t>{});
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = bitmap.mutableRow(y);
            for (std::size_t i = 0; i < bitmap.rowLength(); ++i) row[i] = static_cast<std::uint8_t>(i * 37 + y * 101);
        }
        for (const Part& part : parts) {
            SCOPED_TRACE(std::to_string(bits) + " bits, rows from " + std::to_string(part.top) + ", stride " +
                         std::to_string(part.stride) + (part.fresh ? ", fresh" : ""));
            // The pixels from the lowest to the highest one written; the last row adds its width,
            // not a whole stride. For 400 rows of 600 at stride 703 this is 399 * 703 + 600 =
            // 281,097.
            const std::size_t span = static_cast<std::size_t>(part.count - 1) * std::abs(part.stride) + part.width;
            // The span in bytes, rounded up to whole large pages. The same figure has to be passed
            // to map and to unmap.
            const std::size_t mappedBytes =
                (span * 4 + base::mapped::kLargePage - 1) / base::mapped::kLargePage * base::mapped::kLargePage;
            // Where pages cannot be mapped, the part still runs, on ordinary memory filled with
            // kUntouched.
            const bool fresh = part.fresh && base::mapped::available();
            std::vector<std::uint32_t> written(fresh ? 0 : span, kUntouched);
            const auto unmap = [mappedBytes](std::uint8_t* pages) { base::mapped::unmap(pages, mappedBytes); };
            // Owns the pages for this part only and gives them back even when an ASSERT leaves the
            // test early. With ordinary memory it holds null, and unique_ptr does not call its
            // deleter for null.
            const std::unique_ptr<std::uint8_t, decltype(unmap)> mapped(
                fresh ? base::mapped::map(mappedBytes, false) : nullptr, unmap);
            std::uint32_t* memory = fresh ? reinterpret_cast<std::uint32_t*>(mapped.get()) : written.data();
            // Stops the test if the pages could not be mapped, before anything is written through
            // the pointer.
            ASSERT_NE(memory, nullptr);
            // What the gaps must still hold afterwards: pages mapped just now read as 0, the
            // vector was filled with the marker.
            const std::uint32_t before = fresh ? 0 : kUntouched;
            // With a negative stride the first row goes to the end of the span and the last one
            // lands exactly at its start. For the whole picture the span is 294,000, so the first
            // row begins at 293,300 and 419 steps of -700 lead to 0.
            std::uint32_t* first = part.stride < 0 ? memory + span - part.width : memory;
            bitmap.rowsToArgb32(part.top, part.count, part.x, part.width, first, part.stride);
            std::vector<std::uint32_t> expected(static_cast<std::size_t>(part.width));
            // Marks the pixels that belong to some row; those left unmarked are the gaps checked
            // at the end.
            std::vector<bool> inRow(span, false);
            for (int i = 0; i < part.count; ++i) {
                // The single-row conversion is the yardstick here; PackedPixelsFromAnyColumn
                // checks it against single pixels for 1 and 4 bits.
                bitmap.rowToArgb32(part.top + i, part.x, part.width, expected.data());
                const std::uint32_t* row = first + i * part.stride;
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), row)) << "row " << i;
                std::fill_n(inRow.begin() + (row - memory), part.width, true);
            }
            // Finds writes that run past a row's end. Only strides wider than the row leave
            // anything to check: 281,097 - 400 * 600 = 41,097 pixels for the parts with stride
            // 703.
            for (std::size_t i = 0; i < span; ++i) {
                if (inRow[i]) continue;
                ASSERT_EQ(memory[i], before) << "between the rows at " << i;
            }
        }
    }
}

// Large enough that its store is reused from one decode to the next.
TEST(BitmapDecoder, ACutShortPictureAfterAFullOneHasZerosWhereItsDataEnds) {
    constexpr int kWidth = 1024;
    constexpr int kHeight = 2048;
    // 1024 x 2048 pixels of 4 bytes, 8,388,608 bytes in all.
    const std::size_t storeBytes = std::size_t{kWidth} * kHeight * 4;
    // The negative height makes the picture top-down, so file order is row order and cutting the
    // file removes the lower rows.
    Bytes full = BmpBytes().fileHeader().info(kWidth, -kHeight, 32, 0);
    const std::size_t headerBytes = full.size();
    full.resize(headerBytes + storeBytes, 0xAB);
    {
        // Lives in a block of its own so that its store is released before the second decode. If
        // both bitmaps were alive together, the second could not get the memory that still holds
        // 0xAB.
        const Bitmap first = decodeBitmap(full);
        EXPECT_FALSE(first.pixelDataCutShort());
        EXPECT_EQ(first.pixelArgb32(0, kHeight - 1), 0xFFABABABu);
    }
    // Keeps the header, all of row 0 and 8 bytes of row 1, which are its first two pixels.
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(headerBytes + kWidth * 4 + 8));
    const Bitmap second = decodeBitmap(cut);
    EXPECT_TRUE(second.pixelDataCutShort());
    EXPECT_EQ(second.pixelArgb32(1, 0), 0xFFABABABu);
    // The first pixel without data. A reused store that was not cleared would show 0xFFABABAB
    // here.
    EXPECT_EQ(second.pixelArgb32(2, 1), 0xFF000000u);
    EXPECT_EQ(second.pixelArgb32(kWidth - 1, kHeight - 1), 0xFF000000u);
    const auto pixels = second.pixelData();
    // Every byte of the store after the 4,104 supplied ones has to be 0. Looking at raw bytes also
    // covers the fourth byte of each pixel, which the ARGB value does not show, as it comes out as
    // 0xFF for both 0xAB and 0.
    EXPECT_EQ(std::count(pixels.begin() + kWidth * 4 + 8, pixels.end(), 0),
              static_cast<std::ptrdiff_t>(storeBytes - kWidth * 4 - 8));
}

TEST(BitmapDecoder, ColourTableByCountOrByDefault) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t entries;
    };
    // A count of 0 means a full table up to 8 bits per pixel (2, 16 or 256 entries) and no table
    // above that. Any other count is taken as it stands, even 20 entries at 4 bits, where an index
    // cannot go past 15. Core headers have no count field, so their depth alone decides.
    const std::vector<Case> cases = {
        {"1 bit, count 0", BmpBytes().fileHeader().info(1, 1, 1).greyTable(2).zeros(4), 2},
        {"4 bits, count 0", BmpBytes().fileHeader().info(1, 1, 4).greyTable(16).zeros(4), 16},
        {"8 bits, count 0", BmpBytes().fileHeader().info(1, 1, 8).greyTable(256).zeros(4), 256},
        {"8 bits, count 5", BmpBytes().fileHeader().info(1, 1, 8, 0, 0, 5).greyTable(5).zeros(4), 5},
        {"4 bits, count 20", BmpBytes().fileHeader().info(1, 1, 4, 0, 0, 20).greyTable(20).zeros(4), 20},
        {"16 bits, count 0", BmpBytes().fileHeader().info(1, 1, 16).zeros(4), 0},
        {"24 bits, count 3", BmpBytes().fileHeader().info(1, 1, 24, 0, 0, 3).greyTable(3).zeros(4), 3},
        {"core 8 bits", BmpBytes().fileHeader().core(1, 1, 8).greyTable(256, 3).zeros(4), 256},
        {"core 24 bits", BmpBytes().fileHeader().core(1, 1, 24).zeros(4), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap bitmap = decodeBitmap(c.bytes);
        // ASSERT, because the loop below indexes the palette up to the expected count and must not
        // run past a shorter one.
        ASSERT_EQ(bitmap.palette().size(), c.entries);
        for (std::size_t i = 0; i < c.entries; ++i) EXPECT_EQ(bitmap.palette()[i], grey(static_cast<int>(i))) << i;
    }
    // A colour table above 8 bits does not change the pixels.
    const Bitmap rgb =
        decodeBitmap(BmpBytes().fileHeader().info(1, 1, 24, 0, 0, 1).greyTable(1).u8({3, 2, 1, 0}).bytes());
    // The file stores blue, green, red, so 3, 2, 1 reads as 0xFF010203; the last 0 is row padding.
    // This also shows that the single table entry was passed over, since its bytes would have
    // given 0xFF010101.
    EXPECT_EQ(rgb.pixelArgb32(0, 0), 0xFF010203u);
}

TEST(BitmapDecoder, KeepsWhatTheWriterNeeds) {
    // The two bytes after the end-of-picture code belong to no pixel. They are there to show that
    // the source is kept whole and not just up to the point where decoding stopped.
    const Bytes rle = BmpBytes().append(rle8(2, 1, {2, 1, 0, 1})).u8({9, 9});  // trailing bytes too
    const Bitmap runLength = decodeBitmap(rle);
    EXPECT_EQ(runLength.compression(), BitmapCompression::Rle8);
    // A run-length picture keeps its input byte for byte, while the uncompressed one below keeps
    // none.
    EXPECT_EQ(Bytes(runLength.sourceBytes().begin(), runLength.sourceBytes().end()), rle);

    // clang-format off
    const Bitmap plain = decodeBitmap(BmpBytes().fileHeader().u32(40).i32(1).i32(-1).u16(1).u16(24).u32(0)
                                          .u32(0).i32(3780).i32(-7).u32(0).u32(9).u8({1, 2, 3, 0}).bytes());
    // clang-format on
    EXPECT_TRUE(plain.sourceBytes().empty());
    EXPECT_EQ(plain.compression(), BitmapCompression::None);
    EXPECT_EQ(plain.header(), picture::BitmapHeader::Info);
    EXPECT_TRUE(plain.topDown());
    // The two resolutions differ, and one is negative, so swapped fields or a lost sign would
    // show.
    EXPECT_EQ(plain.xPixelsPerMeter(), 3780);
    EXPECT_EQ(plain.yPixelsPerMeter(), -7);
    // The colour count before this field is 0, so reading the wrong one of the two would not give
    // 9.
    EXPECT_EQ(plain.importantColours(), 9u);
    // One 24-bit pixel takes 3 bytes, and rows are rounded up to a multiple of 4.
    EXPECT_EQ(plain.rowLength(), 4u);

    const Bitmap core = decodeBitmap(readFile(dataPath("bmpsuite/good/pal8os2.bmp")));
    EXPECT_EQ(core.header(), picture::BitmapHeader::Core);
    const Bitmap bitFields = decodeBitmap(readFile(dataPath("bmpsuite/good/rgb32bf.bmp")));
    EXPECT_EQ(bitFields.compression(), BitmapCompression::BitFields);
    // The second mask starts at bit 4, so masks have to be kept as full 32-bit values and cannot
    // be reduced to an order of bytes.
    EXPECT_EQ(bitFields.masks(), (picture::ColourMasks{0xFF000000, 0x00000FF0, 0x00FF0000}));
}

}  // namespace
