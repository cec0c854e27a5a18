#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

namespace {

using namespace picture_test;
using picture::Bitmap;
using picture::decodeBitmap;
using picture::writeBitmap;
using picture::writeBitmapShared;

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

Bytes suiteFile(const std::string& name) { return readFile(dataPath("bmpsuite/good/" + name)); }

Bytes bytesOf(const picture::SharedBitmapImage& image) { return Bytes(image.bytes.begin(), image.bytes.end()); }

// Everything that a bitmap says of itself, its pixels included.
bool sameBitmap(const Bitmap& a, const Bitmap& b) {
    return a.width() == b.width() && a.height() == b.height() && a.bitsPerPixel() == b.bitsPerPixel() &&
           a.topDown() == b.topDown() && a.compression() == b.compression() && a.header() == b.header() &&
           a.palette() == b.palette() && a.masks() == b.masks() && a.xPixelsPerMeter() == b.xPixelsPerMeter() &&
           a.yPixelsPerMeter() == b.yPixelsPerMeter() && a.importantColours() == b.importantColours() &&
           a.pixelDataCutShort() == b.pixelDataCutShort() && argbPixels(a) == argbPixels(b);
}

// The written image as shared memory: the writer's bytes exactly, the bitmap's own store (or the
// run-length source bytes) rather than a copy unless `copied`, and decodesBack saying truly whether
// decoding them gives the bitmap again.
void expectSharedImage(const Bitmap& bitmap, bool copied = false) {
    const picture::SharedBitmapImage shared = writeBitmapShared(bitmap);
    const Bytes written = writeBitmap(bitmap);
    EXPECT_EQ(bytesOf(shared), written);
    if (bitmap.empty()) return;
    const std::uint8_t* const own =
        bitmap.sourceBytes().empty() ? bitmap.pixelData().data() : bitmap.sourceBytes().data();
    const std::uint8_t* const from = bitmap.sourceBytes().empty()
                                         ? shared.bytes.data() + shared.bytes.size() - bitmap.pixelData().size()
                                         : shared.bytes.data();
    EXPECT_EQ(from == own, !copied);
    EXPECT_EQ(shared.decodesBack, sameBitmap(decodeBitmap(written), bitmap));
}

// Decoding the writer's bytes gives the same picture, and writing that again the same bytes.
void expectRoundTrip(const std::string& name, const Bytes& bytes) {
    SCOPED_TRACE(name);
    const Bitmap original = decodeBitmap(bytes);
    const Bytes written = writeBitmap(original);
    const Bitmap again = decodeBitmap(written);
    EXPECT_EQ(again.width(), original.width());
    EXPECT_EQ(again.height(), original.height());
    EXPECT_EQ(again.bitsPerPixel(), original.bitsPerPixel());
    EXPECT_EQ(again.header(), original.header());
    EXPECT_EQ(argbPixels(again), argbPixels(original));
    EXPECT_EQ(writeBitmap(again), written);
    expectSharedImage(original);
    expectSharedImage(again);
    EXPECT_TRUE(writeBitmapShared(again).decodesBack);
}

TEST(BitmapWriter, RoundTripsEveryFixture) {
    for (const auto& reference : loadReferences("bmpsuite")) expectRoundTrip(reference.name, reference.bytes);
    for (const auto& reference : loadReferences("generated")) expectRoundTrip(reference.name, reference.bytes);
    for (const char* name : kBadSuiteFiles) {
        const Bytes bytes = readFile(dataPath(std::string("bmpsuite/bad/") + name));
        try {
            decodeBitmap(bytes);
        } catch (const base::Exception&) {
            continue;
        }
        expectRoundTrip(name, bytes);
    }
}

// A file written as the writer writes gives back the same bytes, run-length, core header and
// top-down rows included.
TEST(BitmapWriter, WritesPlainFilesBackUnchanged) {
    for (const char* name :
         {"pal1.bmp", "pal4.bmp", "pal4rle.bmp", "pal8.bmp", "pal8nonsquare.bmp", "pal8os2.bmp", "pal8rle.bmp",
          "pal8topdown.bmp", "pal8w125.bmp", "rgb16.bmp", "rgb16-565.bmp", "rgb24.bmp", "rgb32.bmp", "rgb32bf.bmp"}) {
        EXPECT_EQ(writeBitmap(decodeBitmap(suiteFile(name))), suiteFile(name)) << name;
    }
}

TEST(BitmapWriter, FillsInHeaderFields) {
    struct Case {
        const char* file;
        std::uint32_t headerLength, offset, colourCount, imageSize;
    };
    const std::vector<Case> cases = {
        {"pal8-0.bmp", 40, 14 + 40 + 256 * 4, 256, 128 * 64},  // count 0 and image size 0 filled in
        {"pal8v4.bmp", 40, 14 + 40 + 252 * 4, 252, 128 * 64},  // a version 4 header written as 40 bytes
        {"pal8v5.bmp", 40, 14 + 40 + 252 * 4, 252, 128 * 64},
        {"rgb24pal.bmp", 40, 14 + 40 + 255 * 4, 255, 384 * 64},           // above 8 bits at most 255 entries
        {"rgb16-565pal.bmp", 40, 14 + 40 + 12 + 255 * 4, 255, 256 * 64},  // masks, then the table
        {"rgb24.bmp", 40, 14 + 40, 0, 384 * 64},
        {"pal8os2.bmp", 12, 14 + 12 + 256 * 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bitmap bitmap = decodeBitmap(suiteFile(c.file));
        const Bytes bytes = writeBitmap(bitmap);
        ASSERT_GE(bytes.size(), c.offset);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(le32(bytes, 2), bytes.size());
        EXPECT_EQ(le32(bytes, 6), 0u);
        EXPECT_EQ(le32(bytes, 10), c.offset);
        EXPECT_EQ(le32(bytes, 14), c.headerLength);
        EXPECT_EQ(bytes.size() - c.offset, bitmap.pixelData().size());
        if (c.headerLength == 40) {
            EXPECT_EQ(le32(bytes, 34), c.imageSize);
            EXPECT_EQ(le32(bytes, 46), c.colourCount);
            EXPECT_EQ(le32(bytes, 38), static_cast<std::uint32_t>(bitmap.xPixelsPerMeter()));
            EXPECT_EQ(le32(bytes, 42), static_cast<std::uint32_t>(bitmap.yPixelsPerMeter()));
            EXPECT_EQ(le32(bytes, 50), bitmap.importantColours());
        }
    }
    const Bytes masks = writeBitmap(decodeBitmap(suiteFile("rgb16-565pal.bmp")));
    EXPECT_EQ(le32(masks, 30), 3u);
    EXPECT_EQ(le32(masks, 54), 0xF800u);
    EXPECT_EQ(le32(masks, 58), 0x07E0u);
    EXPECT_EQ(le32(masks, 62), 0x001Fu);
}

TEST(BitmapWriter, EmptyBitmapGivesNoBytes) {
    EXPECT_TRUE(writeBitmap(Bitmap()).empty());
    EXPECT_TRUE(writeBitmap(Bitmap::fromArgb32(0, 3, nullptr, 0)).empty());
    EXPECT_TRUE(writeBitmap(decodeBitmap(BmpBytes().fileHeader().info(0, 7, 24).bytes())).empty());
    EXPECT_TRUE(writeBitmap(decodeBitmap(BmpBytes().fileHeader().info(7, 0, 8, 1, 0, 2).greyTable(2).bytes())).empty());
}

TEST(BitmapWriter, RunLengthBitmapGivesItsSourceBytes) {
    // Trailing bytes and an image size that does not match are kept as they were.
    const Bytes rle = BmpBytes().fileHeader().info(2, 1, 8, 1, 999, 2).greyTable(2).u8({2, 1, 0, 1, 7, 7, 7});
    EXPECT_EQ(writeBitmap(decodeBitmap(rle)), rle);
}

TEST(BitmapWriter, SinkGetsTheSameBytes) {
    for (const char* name : {"pal4rle.bmp", "pal8os2.bmp", "rgb16-565pal.bmp", "rgb24.bmp"}) {
        const Bitmap bitmap = decodeBitmap(suiteFile(name));
        Bytes streamed;
        writeBitmap(bitmap, [&](std::span<const std::uint8_t> piece) {
            streamed.insert(streamed.end(), piece.begin(), piece.end());
        });
        EXPECT_EQ(streamed, writeBitmap(bitmap)) << name;
    }
}

TEST(BitmapWriter, NewBitmapsAreWrittenAsPlainBitmaps) {
    const std::uint32_t pixels[] = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203};
    const Bitmap rgb = Bitmap::fromArgb32(3, 2, pixels, 3);
    EXPECT_EQ(rgb.bitsPerPixel(), 24);
    const Bitmap decoded = decodeBitmap(writeBitmap(rgb));
    EXPECT_EQ(argbPixels(decoded),
              (std::vector<std::uint32_t>{0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203}));
    EXPECT_FALSE(decoded.topDown());

    Bitmap indexed(3, 1, 4, {0x112233, 0x445566});
    indexed.mutableRow(0)[0] = 0x10;  // pixels 1, 0, 0
    const Bitmap indexedAgain = decodeBitmap(writeBitmap(indexed));
    EXPECT_EQ(argbPixels(indexedAgain), (std::vector<std::uint32_t>{0xFF445566, 0xFF112233, 0xFF112233}));
    EXPECT_EQ(indexedAgain.palette().size(), 2u);
}

// A bitmap made in place from 32-bit pixels is the one that fromArgb32 makes of them, or with alpha
// the 32-bit bitmap of their bytes: written byte for byte alike, at widths whose rows need padding,
// and at a size whose store comes as mapped pages and shrinks.
TEST(BitmapWriter, BitmapsMadeInPlaceFromArgb32) {
    struct Size {
        int width;
        int height;
    };
    for (const bool alpha : {false, true}) {
        for (const Size size : {Size{1, 1}, Size{2, 3}, Size{3, 2}, Size{5, 3}, Size{8, 1}, Size{2000, 1000}}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + (alpha ? " alpha" : ""));
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * size.height);
            for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint32_t>(i * 0x9E3779B9u);
            Bitmap expected = Bitmap::fromArgb32(size.width, size.height, pixels.data(), size.width);
            if (alpha) {
                expected = Bitmap(size.width, size.height, 32);
                for (int y = 0; y < size.height; ++y)
                    std::memcpy(expected.mutableRow(y), pixels.data() + static_cast<std::size_t>(y) * size.width,
                                static_cast<std::size_t>(size.width) * 4);
            }
            const Bitmap made = Bitmap::fromArgb32InPlace(size.width, size.height, alpha, [&](std::uint8_t* memory) {
                std::memcpy(memory, pixels.data(), pixels.size() * 4);
                return true;
            });
            EXPECT_EQ(made.bitsPerPixel(), alpha ? 32 : 24);
            EXPECT_EQ(writeBitmap(made), writeBitmap(expected));
            expectSharedImage(made);
        }
    }
    EXPECT_TRUE(Bitmap::fromArgb32InPlace(3, 3, false, [](std::uint8_t*) { return false; }).empty());
    try {
        Bitmap::fromArgb32InPlace(20000, 20000, false, [](std::uint8_t*) -> bool { throw std::logic_error("filled"); });
        ADD_FAILURE() << "no error";
    } catch (const base::EInvalidGraphic& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Bitmap image is too large: 20000 x 20000 at 24 bits per pixel needs 1200000000 bytes, at most "
                  "1073741824 are allowed");
    }
}

// A bitmap of 32-bit pixels that come a strip of rows at a time is the bitmap of all of them: its
// rows in their places, bottom-up, the padding zero, the alpha kept at 32 bits, whatever the strips'
// size; the strips are asked for once each, from the top, and one without pixels gives the empty
// bitmap.
TEST(BitmapWriter, BitmapsFromArgb32StripsOfRows) {
    struct Case {
        int width;
        int height;
        int stripRows;
    };
    for (const bool alpha : {false, true}) {
        for (const Case c : {Case{1, 1, 64}, Case{5, 7, 1}, Case{5, 7, 3}, Case{3, 130, 64}, Case{2, 9, 0}}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " by " +
                         std::to_string(c.stripRows) + (alpha ? " alpha" : ""));
            // Each strip in memory of its own, with room to spare at the row ends.
            const std::ptrdiff_t stride = c.width + 2;
            const auto pixelAt = [](int x, int y) {
                return static_cast<std::uint32_t>((x * 31 + y * 977) * 0x9E3779B9u);
            };
            Bitmap expected(c.width, c.height, alpha ? 32 : 24);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const std::uint32_t pixel = pixelAt(x, y);
                    std::memcpy(expected.mutableRow(y) + x * (alpha ? 4 : 3), &pixel, alpha ? 4 : 3);
                }
            }
            std::vector<std::uint32_t> strip;
            std::vector<std::pair<int, int>> asked;
            const Bitmap made = Bitmap::fromArgb32(
                c.width, c.height, alpha, c.stripRows, [&](int top, int count) -> Bitmap::Argb32Rows {
                    asked.emplace_back(top, count);
                    strip.assign(static_cast<std::size_t>(stride * count), 0xFFFFFFFFu);
                    for (int y = 0; y < count; ++y) {
                        for (int x = 0; x < c.width; ++x)
                            strip[static_cast<std::size_t>(y * stride + x)] = pixelAt(x, top + y);
                    }
                    return {strip.data(), stride};
                });
            EXPECT_EQ(writeBitmap(made), writeBitmap(expected));
            expectSharedImage(made);
            const int step = std::max(1, c.stripRows);
            std::vector<std::pair<int, int>> strips;
            for (int top = 0; top < c.height; top += step) strips.emplace_back(top, std::min(step, c.height - top));
            EXPECT_EQ(asked, strips);
        }
    }
    int calls = 0;
    const std::vector<std::uint32_t> rows(16);
    EXPECT_TRUE(Bitmap::fromArgb32(4, 9, false, 4, [&](int, int) {
                    return ++calls == 2 ? Bitmap::Argb32Rows{} : Bitmap::Argb32Rows{rows.data(), 4};
                }).empty());
    EXPECT_EQ(calls, 2);
}

TEST(BitmapWriter, ChangedPixelsAreWrittenAfresh) {
    const Bitmap stored = decodeBitmap(suiteFile("pal8rle.bmp"));
    Bitmap changed = stored;
    changed.mutableRow(0)[0] = 1;
    // The copy owns its pixels now: the original keeps its pixels and its source bytes.
    EXPECT_NE(changed.pixelArgb32(0, 0), stored.pixelArgb32(0, 0));
    EXPECT_EQ(writeBitmap(stored), suiteFile("pal8rle.bmp"));
    const Bitmap written = decodeBitmap(writeBitmap(changed));
    EXPECT_EQ(written.compression(), picture::BitmapCompression::None);
    EXPECT_EQ(argbPixels(written), argbPixels(changed));
}

// What changes a bitmap's written head after it was made (a new palette, changed run-length pixels)
// changes what the store holds in front of its rows, or, while a copy shares the store, has the
// bitmap written from a copy; the sharing copy keeps its own image.
TEST(BitmapWriter, SharedImageFollowsChangesOfTheBitmap) {
    Bitmap indexed(5, 3, 8, {0x112233});
    expectSharedImage(indexed);
    indexed.setPalette({0x445566, 0x778899, 0xAABBCC});
    expectSharedImage(indexed);

    Bitmap copy = indexed;
    copy.setPalette({0x010203});
    expectSharedImage(copy, true);
    expectSharedImage(indexed);

    Bitmap runLength = decodeBitmap(suiteFile("pal8rle.bmp"));
    runLength.mutableRow(0)[0] = 3;
    EXPECT_EQ(runLength.compression(), picture::BitmapCompression::None);
    expectSharedImage(runLength);

    // A 24-bit picture with a full palette is written with 255 entries: it does not decode back.
    Bitmap hinted(2, 2, 24, std::vector<std::uint32_t>(256, 0x123456));
    expectSharedImage(hinted);
    EXPECT_FALSE(writeBitmapShared(hinted).decodesBack);
    // Nor does one whose pixels were cut short.
    const Bitmap cutShort = decodeBitmap(BmpBytes().fileHeader().info(2, 2, 24).zeros(8).bytes());
    ASSERT_TRUE(cutShort.pixelDataCutShort());
    expectSharedImage(cutShort);
    EXPECT_FALSE(writeBitmapShared(cutShort).decodesBack);
}

// Bytes that have an owner and already are the writer's output lend a decoded bitmap their rows: it
// is written as those very bytes, and changing its pixels or its palette copies them first, leaving
// the bytes as they were. Any other bytes are copied, and every bitmap is the one decoded from bytes
// without an owner.
TEST(BitmapWriter, BytesThatAreTheWrittenImageLendTheirRows) {
    std::vector<Reference> references = loadReferences("bmpsuite");
    for (Reference& reference : loadReferences("generated")) references.push_back(std::move(reference));
    int lent = 0;
    for (const Reference& reference : references) {
        const Bytes variants[] = {reference.bytes, writeBitmap(decodeBitmap(reference.bytes))};
        for (int variant = 0; variant < 2; ++variant) {
            const Bytes& given = variants[variant];
            SCOPED_TRACE(reference.name + (variant == 0 ? "" : ", written"));
            const Bitmap plain = decodeBitmap(given);
            if (plain.empty()) continue;
            const auto owned = std::make_shared<const Bytes>(given);
            const Bitmap decoded = decodeBitmap(*owned, owned);
            EXPECT_TRUE(sameBitmap(decoded, plain));
            EXPECT_EQ(writeBitmap(decoded), writeBitmap(plain));
            const std::uint8_t* const rows = decoded.pixelData().data();
            const bool inGiven = rows >= owned->data() && rows < owned->data() + owned->size();
            const bool writersOwn = plain.sourceBytes().empty() && writeBitmap(plain) == given;
            EXPECT_EQ(inGiven, writersOwn);
            expectSharedImage(decoded);
            if (!inGiven) continue;
            ++lent;
            EXPECT_EQ(writeBitmapShared(decoded).bytes.data(), owned->data());

            // Bitmaps of their own, that share their store with no copy.
            Bitmap changed = decodeBitmap(*owned, owned);
            changed.mutableRow(0)[0] ^= 0xFF;
            EXPECT_EQ(*owned, given);
            EXPECT_NE(writeBitmap(changed), given);
            expectSharedImage(changed);
            if (decoded.bitsPerPixel() <= 8) {
                Bitmap repainted = decodeBitmap(*owned, owned);
                repainted.setPalette({0x010203, 0x040506});
                EXPECT_EQ(*owned, given);
                Bitmap plainRepainted = plain;
                plainRepainted.setPalette(repainted.palette());
                EXPECT_EQ(writeBitmap(repainted), writeBitmap(plainRepainted));
                expectSharedImage(repainted, true);
            }
        }
    }
    EXPECT_GT(lent, 10);
}

}  // namespace
