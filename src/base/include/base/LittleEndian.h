#pragma once

// Little-endian fixed-width integers: the byte order of every number in a data packet and in a
// bitmap file. `in` and `out` point at enough bytes; callers check the bounds first.

#include <cstddef>
#include <cstdint>

namespace base {

inline std::uint16_t decodeFixed16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

inline std::uint32_t decodeFixed32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

inline std::uint64_t decodeFixed64(const std::uint8_t* in) {
    return decodeFixed32(in) | (std::uint64_t{decodeFixed32(in + 4)} << 32);
}

// `width` bytes (at most 8), least significant first.
inline std::uint64_t decodeFixed(const std::uint8_t* in, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

// The low `width` bytes of `value` (width at most 8), least significant first.
inline void encodeFixed(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void encodeFixed16(std::uint8_t* out, std::uint16_t value) { encodeFixed(out, value, 2); }
inline void encodeFixed32(std::uint8_t* out, std::uint32_t value) { encodeFixed(out, value, 4); }
inline void encodeFixed64(std::uint8_t* out, std::uint64_t value) { encodeFixed(out, value, 8); }

}  // namespace base
