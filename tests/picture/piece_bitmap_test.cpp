#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/PictureBlob.h"
#include "picture/PieceBitmap.h"

namespace {

using namespace picture_test;
using picture::Bitmap;
using picture::PieceBitmap;

// A reader of `blob` that counts its pieces and refuses any beyond the blob.
struct CountingReader {
    const Bytes& blob;
    int pieces = 0;
    std::uint64_t read = 0;

    picture::PieceReader reader() {
        return [this](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            if (offset + buffer.size() > blob.size()) throw std::logic_error("a piece beyond the blob");
            ++pieces;
            read += buffer.size();
            std::copy_n(blob.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
        };
    }
};

std::string errorText(const base::Exception& error) { return std::string(error.className()) + ": " + error.what(); }

// The part of a decoded bitmap, rows from the top.
std::vector<std::uint32_t> decodedPart(const Bitmap& bitmap, int left, int top, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        bitmap.rowToArgb32(top + y, left, width, pixels.data() + static_cast<std::size_t>(y) * width);
    return pixels;
}

std::vector<std::uint32_t> piecePart(const PieceBitmap& bitmap, int left, int top, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0x12345678);
    bitmap.readArgb32(left, top, width, height, pixels.data(), width);
    return pixels;
}

// Read piece by piece, the blob gives what the view's whole decode gives: the same pixels of the
// whole picture and of parts of it (each edge, a middle), the same error, or no piece bitmap where
// the whole decode is wanted (run-length data, no pixels, headers beyond the first piece). Returns
// whether a piece bitmap was had.
bool expectSameAsWholeDecode(const std::string& name, const Bytes& blob) {
    std::string wholeError;
    Bitmap whole;
    try {
        whole = picture::decodeBitmap(picture::skipGraphicHeader(blob));
    } catch (const base::Exception& error) {
        wholeError = errorText(error);
    }
    CountingReader counting{blob};
    std::optional<PieceBitmap> pieces;
    try {
        pieces = PieceBitmap::open(blob.size(), counting.reader());
    } catch (const base::Exception& error) {
        EXPECT_EQ(errorText(error), wholeError) << name;
        return false;
    }
    if (!pieces) {
        EXPECT_TRUE(!wholeError.empty() || whole.empty() || whole.compression() == picture::BitmapCompression::Rle4 ||
                    whole.compression() == picture::BitmapCompression::Rle8 || blob.size() > 4096)
            << name << ": not read in pieces";
        return false;
    }
    EXPECT_EQ(wholeError, "") << name;
    if (!wholeError.empty()) return false;
    EXPECT_EQ(pieces->width(), whole.width()) << name;
    EXPECT_EQ(pieces->height(), whole.height()) << name;
    const int w = whole.width();
    const int h = whole.height();
    struct Part {
        int left, top, width, height;
    };
    for (const Part part : {Part{0, 0, w, h}, Part{w - 1, 0, 1, h}, Part{0, h - 1, w, 1},
                            Part{w / 3, h / 3, w / 2, h / 2}, Part{1 % w, 0, w - 1 % w, h}}) {
        if (part.width <= 0 || part.height <= 0) continue;
        EXPECT_EQ(piecePart(*pieces, part.left, part.top, part.width, part.height),
                  decodedPart(whole, part.left, part.top, part.width, part.height))
            << name << " at " << part.left << "," << part.top << " " << part.width << " x " << part.height;
    }
    EXPECT_EQ(argbPixels(pieces->decodeWhole()), argbPixels(whole)) << name;
    return true;
}

// Every depth, bit fields, top-down, core headers, and the faulty and hostile files.
TEST(PieceBitmap, SameAsWholeDecodeOnEveryFixture) {
    int inPieces = 0;
    for (const auto& reference : loadReferences("bmpsuite"))
        inPieces += expectSameAsWholeDecode(reference.name, reference.bytes);
    for (const auto& reference : loadReferences("generated"))
        inPieces += expectSameAsWholeDecode(reference.name, reference.bytes);
    for (const char* name : kBadSuiteFiles)
        expectSameAsWholeDecode(name, readFile(dataPath(std::string("bmpsuite/bad/") + name)));
    for (const auto& c : hostileInputs()) expectSameAsWholeDecode(c.name, c.bytes);
    EXPECT_GT(inPieces, 20);
}

// Pixel data cut anywhere reads as 0 bytes; a graphic header in front is skipped as the view skips it.
TEST(PieceBitmap, SameAsWholeDecodeWhenCutShortOrAfterAGraphicHeader) {
    for (const char* name :
         {"pal1.bmp", "pal4.bmp", "pal8topdown.bmp", "rgb16-565.bmp", "rgb24.bmp", "rgb32bf.bmp", "pal8os2.bmp"}) {
        const Bytes whole = readFile(dataPath(std::string("bmpsuite/good/") + name));
        for (std::size_t length = whole.size(); length > 0; length = length > 97 ? length - 97 : 0)
            expectSameAsWholeDecode(name + (" cut at " + std::to_string(length)),
                                    Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        const Bytes withHeader =
            BmpBytes().u8({1, 0, 0, 1}).u32(static_cast<std::uint32_t>(whole.size())).append(whole);
        EXPECT_TRUE(expectSameAsWholeDecode(name + std::string(" after a graphic header"), withHeader));
    }
}

// Headers that end beyond the first piece, and run-length data, are left to the whole decode.
TEST(PieceBitmap, LeavesRunLengthAndLongHeadersToTheWholeDecode) {
    const Bytes longHeader =
        BmpBytes().fileHeader().u32(6000).i32(3).i32(2).u16(1).u16(24).zeros(6000 - 16).zeros(24).bytes();
    EXPECT_EQ(picture::decodeBitmap(longHeader).width(), 3);
    EXPECT_FALSE(expectSameAsWholeDecode("a 6000-byte header", longHeader));
    EXPECT_FALSE(expectSameAsWholeDecode("run-length", readFile(dataPath("bmpsuite/good/pal8rle.bmp"))));
}

// A part of a large picture reads the headers, then of each of its rows only the bytes of its pixels.
TEST(PieceBitmap, ReadsOnlyTheRowsAndSpansOfThePart) {
    constexpr int kWidth = 4000;
    constexpr int kHeight = 3000;
    const Bytes blob = patternedBitmapFile(kWidth, kHeight);
    CountingReader counting{blob};
    const std::optional<PieceBitmap> pieces = PieceBitmap::open(blob.size(), counting.reader());
    ASSERT_TRUE(pieces);
    EXPECT_EQ(counting.pieces, 1);
    EXPECT_EQ(counting.read, 4096u);
    const std::vector<std::uint32_t> part = piecePart(*pieces, 1741, 1397, 514, 205);
    EXPECT_EQ(counting.pieces, 1 + 205);
    EXPECT_EQ(counting.read, 4096u + 205 * 514 * 3);
    EXPECT_EQ(part, decodedPart(picture::decodeBitmap(blob), 1741, 1397, 514, 205));
}

}  // namespace
