/*
 * Checks the nearest-pixel stretch and the thumbnail drawing that must match it. Each outcome,
 * whether pixels, no picture or an error, is reduced to a string, so success and failure are
 * compared alike. The thumbnail is drawn twice, from the blob in memory and through a piece
 * reader, and both must agree before the result is compared with a whole decode followed by a
 * stretch. The stretch tests pin down the reference that the thumbnail tests lean on. The last
 * test counts reads to show that drawing in pieces stays cheap.
 */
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
#include "picture/Stretch.h"
#include "picture/Thumbnail.h"

namespace {

using namespace picture_test;
using picture::Bitmap;
using picture::nearestSourceIndex;

// Fills destination buffers before a draw, so that a pixel still holding it shows where nothing
// was written.
constexpr std::uint32_t kUnpainted = 0x12345678;

// Maps every destination position in order, so a whole row's choice of source pixels can be
// compared as one list.
std::vector<int> sourceIndices(int destLength, int sourceLength) {
    std::vector<int> indices;
    for (int i = 0; i < destLength; ++i) indices.push_back(nearestSourceIndex(i, destLength, sourceLength));
    return indices;
}

TEST(Stretch, DropsOrRepeatsWholePixels) {
    struct Case {
        int destLength, sourceLength;
        std::vector<int> expected;
    };
    // The expected values are those of sampling at each destination pixel's centre, rounded down:
    // for 2 from 5 the centres fall at 1.25 and 3.75, giving 1 and 3; for 1 from 640 the centre is
    // 320.
    const std::vector<Case> cases = {
        {4, 4, {0, 1, 2, 3}}, {5, 2, {0, 0, 1, 1, 1}}, {2, 5, {1, 3}}, {1, 640, {320}}, {3, 1, {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceIndices(c.destLength, c.sourceLength), c.expected)
            << c.destLength << " from " << c.sourceLength;
    // Squeezed, not cropped: both edges of a 640-pixel row reach a 62-pixel cell.
    const auto squeezed = sourceIndices(62, 640);
    // 640 / 62 is 10, so the first index must lie in the first 10 source pixels and the last at
    // 630 or beyond.
    EXPECT_LT(squeezed.front(), 640 / 62);
    EXPECT_GE(squeezed.back(), 640 - 640 / 62);
    // A huge picture into a wide cell does not overflow.
    EXPECT_EQ(nearestSourceIndex(2000000000 - 1, 2000000000, 2000000000), 2000000000 - 1);
}

TEST(Stretch, DrawsIntoTheRectangleOnly) {
    // 3 x 2, 8 bits: top row 1 2 3, bottom row 4 5 6.
    const Bitmap bitmap = picture::decodeBitmap(
        BmpBytes().fileHeader().info(3, 2, 8, 0, 0, 7).greyTable(7).u8({4, 5, 6, 0, 1, 2, 3, 0}).bytes());
    // The surface is one pixel larger than the drawn rectangle at the top and at the left, so a
    // write outside it on those sides would replace a fill value.
    std::vector<std::uint32_t> dest(6 * 4, kUnpainted);
    picture::stretchBitmap(bitmap, 5, 3, dest.data() + 6 + 1, 6);  // 5 x 3 at (1, 1) of a 6 x 4 surface
    const std::uint32_t u = kUnpainted;
    // Columns 0 to 4 take source columns 0, 0, 1, 2, 2 and the three rows take source rows 0, 1,
    // 1. The pixel data holds the bottom row first, each row padded to 4 bytes, so 1 2 3 still
    // comes out on top.
    EXPECT_EQ(dest,
              (std::vector<std::uint32_t>{u,       u,       u,       u,       u,       u,       u,       grey(1),
                                          grey(1), grey(2), grey(3), grey(3), u,       grey(4), grey(4), grey(5),
                                          grey(6), grey(6), u,       grey(4), grey(4), grey(5), grey(6), grey(6)}));
    // An empty bitmap and a zero width both draw nothing and raise no error.
    std::vector<std::uint32_t> untouched(4, kUnpainted);
    picture::stretchBitmap(Bitmap(), 2, 2, untouched.data(), 2);
    picture::stretchBitmap(bitmap, 0, 2, untouched.data(), 2);
    EXPECT_EQ(untouched, std::vector<std::uint32_t>(4, kUnpainted));
}

// "drew WxH <hash>", "no picture", or the error's class and message; drawn from the whole blob in
// memory, or piece by piece as from a held file.
std::string thumbnailOutcomeOf(const Bytes& blob, int width, int height, bool inPieces) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, kUnpainted);
    const picture::PieceReader readPiece = [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        // Not a base::Exception, so the catch below lets it through and the test fails instead of
        // recording an ordinary outcome.
        if (offset + buffer.size() > blob.size()) throw std::logic_error("a piece beyond the blob");
        std::copy_n(blob.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    };
    try {
        const bool drawn = inPieces
                               ? picture::drawThumbnail(blob.size(), readPiece, width, height, pixels.data(), width)
                               : picture::drawThumbnail(blob, width, height, pixels.data(), width);
        // A false return promises untouched pixels. Otherwise the text differs from anything the
        // reference gives, and the comparison fails.
        if (!drawn) {
            return pixels == std::vector<std::uint32_t>(pixels.size(), kUnpainted) ? "no picture"
                                                                                   : "painted without a picture";
        }
    } catch (const base::Exception& error) {
        return std::string(error.className()) + ": " + error.what();
    }
    Bytes raw(reinterpret_cast<const std::uint8_t*>(pixels.data()),
              reinterpret_cast<const std::uint8_t*>(pixels.data() + pixels.size()));
    return "drew " + std::to_string(fnv1a64(raw));
}

// The outcome of both ways, which must agree.
std::string thumbnailOutcome(const Bytes& blob, int width, int height) {
    const std::string whole = thumbnailOutcomeOf(blob, width, height, false);
    const std::string pieces = thumbnailOutcomeOf(blob, width, height, true);
    // On disagreement the text holds both outcomes, so it cannot equal the reference and the
    // failure message shows which way differs.
    return whole == pieces ? whole : "in memory: " + whole + "; in pieces: " + pieces;
}

// The reference outcome, worded exactly as thumbnailOutcomeOf words it. Its buffer starts with the
// same fill, so pixels left unwritten would hash alike too.
std::string decodeAndStretchOutcome(const Bytes& blob, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, kUnpainted);
    try {
        const Bitmap bitmap = picture::decodeBitmap(blob);
        if (bitmap.empty()) return "no picture";
        picture::stretchBitmap(bitmap, width, height, pixels.data(), width);
    } catch (const base::Exception& error) {
        return std::string(error.className()) + ": " + error.what();
    }
    Bytes raw(reinterpret_cast<const std::uint8_t*>(pixels.data()),
              reinterpret_cast<const std::uint8_t*>(pixels.data() + pixels.size()));
    return "drew " + std::to_string(fnv1a64(raw));
}

void expectSameAsFullDecode(const std::string& name, const Bytes& blob) {
    struct Cell {
        int width, height;
    };
    // The grid's 62 x 15, one pixel, larger than most fixtures, and very flat and very narrow.
    for (const Cell cell : {Cell{62, 15}, Cell{1, 1}, Cell{150, 70}, Cell{200, 1}, Cell{1, 90}}) {
        EXPECT_EQ(thumbnailOutcome(blob, cell.width, cell.height),
                  decodeAndStretchOutcome(blob, cell.width, cell.height))
            << name << " in " << cell.width << " x " << cell.height;
    }
}

TEST(Thumbnail, SameAsFullDecodeOnEveryFixture) {
    for (const auto& reference : loadReferences("bmpsuite")) expectSameAsFullDecode(reference.name, reference.bytes);
    for (const auto& reference : loadReferences("generated")) expectSameAsFullDecode(reference.name, reference.bytes);
    for (const char* name : kBadSuiteFiles)
        expectSameAsFullDecode(name, readFile(dataPath(std::string("bmpsuite/bad/") + name)));
    // Malformed input must fail with the same error class and message as the whole decode, not
    // merely fail.
    for (const auto& c : hostileInputs()) expectSameAsFullDecode(c.name, c.bytes);
}

// Every prefix (in steps): a cut header or colour table fails alike, pixel rows partly or wholly
// missing read as 0, at every depth.
TEST(Thumbnail, SameAsFullDecodeOnEveryPrefixOfThePixels) {
    for (const char* name : {"pal1.bmp", "pal4.bmp", "pal8topdown.bmp", "rgb16-565.bmp", "rgb24.bmp", "rgb32bf.bmp",
                             "pal4rle.bmp", "pal8rle.bmp"}) {
        const Bytes whole = readFile(dataPath(std::string("bmpsuite/good/") + name));
        // Goes from the full length down to the last non-empty prefix: 100 bytes would give 100,
        // 63 and 26. The odd step moves the cuts across the 4-byte row alignment.
        for (std::size_t length = whole.size(); length > 0; length = length > 37 ? length - 37 : 0) {
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(thumbnailOutcome(prefix, 40, 20), decodeAndStretchOutcome(prefix, 40, 20))
                << name << " cut at " << length;
        }
    }
}

TEST(Thumbnail, ReadsTheBlobFromItsFirstByte) {
    const Bytes bitmap = readFile(dataPath("bmpsuite/good/pal8.bmp"));
    Bytes withHeader = BmpBytes().u8({1, 0, 0, 1}).u32(static_cast<std::uint32_t>(bitmap.size())).append(bitmap);
    EXPECT_EQ(thumbnailOutcome(withHeader, 62, 15), kNotValid);
    // The picture view's reading of the same blob skips the header.
    const auto skipped = picture::skipGraphicHeader(withHeader);
    // Once the 8 bytes in front are skipped, the outcome equals that of the bare file.
    EXPECT_EQ(thumbnailOutcome(Bytes(skipped.begin(), skipped.end()), 62, 15), thumbnailOutcome(bitmap, 62, 15));

    EXPECT_EQ(thumbnailOutcome({}, 62, 15), "no picture");
    // One byte short of the 14-byte BMP file header, so this is a read error, while an empty blob
    // just above is simply no picture.
    EXPECT_EQ(thumbnailOutcome(Bytes(13, 'B'), 62, 15), kReadError);
    EXPECT_EQ(thumbnailOutcome(BmpBytes().fileHeader().info(0, 4, 24).bytes(), 62, 15), "no picture");
}

// A cell of a large picture read piece by piece reads its headers and the rows shown, nothing else.
TEST(Thumbnail, InPiecesReadsOnlyTheRowsShown) {
    constexpr int kWidth = 4000;
    constexpr int kHeight = 3000;
    const Bytes blob = patternedBitmapFile(kWidth, kHeight);
    std::uint64_t read = 0;
    int pieces = 0;
    std::vector<std::uint32_t> inPieces(62 * 15), inMemory(62 * 15);
    ASSERT_TRUE(picture::drawThumbnail(
        blob.size(),
        [&](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            read += buffer.size();
            ++pieces;
            std::copy_n(blob.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
        },
        62, 15, inPieces.data(), 62));
    // One piece for the headers, then one for each of the 15 cell rows.
    EXPECT_EQ(pieces, 1 + 15);
    // At most 4,096 + 15 * 12,000 = 184,096 bytes, out of about 36 million in the picture.
    EXPECT_LE(read, 4096 + 15 * std::uint64_t{kWidth} * 3);
    ASSERT_TRUE(picture::drawThumbnail(blob, 62, 15, inMemory.data(), 62));
    EXPECT_EQ(inPieces, inMemory);
}

}  // namespace
