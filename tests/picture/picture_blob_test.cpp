/*
 * Checks which blobs lose an eight-byte graphic header and which come back whole. A table of blobs
 * runs through one loop that compares the returned view with its blob.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "picture/PictureBlob.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct BlobCase {
    const char* name;
    Bytes blob;
    std::size_t expectedOffset;
};

// A graphic header counts only when all three values match, the length exactly.
TEST(PictureBlob, SkipsOnlyAMatchingGraphicHeader) {
    // Bytes 4 to 7 hold the length, lowest byte first: 2 fits the two bytes behind the header, 1
    // or 3 does not.
    const std::vector<BlobCase> cases = {
        {"matching header", {1, 0, 0, 1, 2, 0, 0, 0, 'B', 'M'}, 8},
        {"matching header, nothing behind it", {1, 0, 0, 1, 0, 0, 0, 0}, 8},
        {"length one short", {1, 0, 0, 1, 1, 0, 0, 0, 'B', 'M'}, 0},
        {"length one long", {1, 0, 0, 1, 3, 0, 0, 0, 'B', 'M'}, 0},
        {"count not 1", {2, 0, 0, 1, 2, 0, 0, 0, 'B', 'M'}, 0},
        {"type bytes swapped", {1, 0, 1, 0, 2, 0, 0, 0, 'B', 'M'}, 0},
        {"shorter than a header", {1, 0, 0, 1, 0, 0, 0}, 0},
        {"plain bitmap", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        const auto result = picture::skipGraphicHeader(c.blob);
        // Comparing addresses shows that the result points into the blob, so the blob must outlive
        // it.
        EXPECT_EQ(result.data(), c.blob.data() + c.expectedOffset) << c.name;
        EXPECT_EQ(result.size(), c.blob.size() - c.expectedOffset) << c.name;
    }
}

}  // namespace
