/*
 * Checks little-endian encoding against literal bytes and 64-bit values by round trip, in one
 * buffer that carries over between steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/LittleEndian.h"

namespace base {
namespace {

TEST(LittleEndian, FixedWidthIntegersAreLeastSignificantByteFirst) {
    std::uint8_t bytes[8];
    encodeFixed32(bytes, 0x04030201u);
    EXPECT_EQ(0, std::memcmp(bytes, "\x01\x02\x03\x04", 4));
    EXPECT_EQ(0x0201u, decodeFixed16(bytes));
    EXPECT_EQ(0x04030201u, decodeFixed32(bytes));
    EXPECT_EQ(0x030201u, decodeFixed(bytes, 3));
    encodeFixed16(bytes, 0xBEEF);
    // The last two bytes remain from the 32-bit write, so a 16-bit encode that wrote further would
    // fail here.
    EXPECT_EQ(0, std::memcmp(bytes, "\xEF\xBE\x03\x04", 4));

    // Covers the extremes, the top bit alone and eight distinct bytes.
    for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x8000000000000000},
                                ~std::uint64_t{0}, std::uint64_t{0x0123456789ABCDEF}}) {
        encodeFixed64(bytes, value);
        EXPECT_EQ(value, decodeFixed64(bytes));
        EXPECT_EQ(value, decodeFixed(bytes, 8));
    }
}

}  // namespace
}  // namespace base
