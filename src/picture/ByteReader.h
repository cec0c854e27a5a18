#pragma once

// Reading of untrusted bytes, numbers little-endian. Every read is checked against what remains;
// callers test `remaining()` first so that they can raise the error that fits, and a read past the
// end is a programming error that throws std::out_of_range instead of touching memory it does not own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/LittleEndian.h"

namespace picture::detail {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

    std::span<const std::uint8_t> take(std::size_t count) {
        need(count);
        auto result = bytes_.subspan(position_, count);
        position_ += count;
        return result;
    }
    // The rest, at most `count` bytes.
    std::span<const std::uint8_t> takeAtMost(std::uint64_t count) {
        return take(count < remaining() ? static_cast<std::size_t>(count) : remaining());
    }
    void skip(std::size_t count) { take(count); }
    std::uint16_t u16() { return base::decodeFixed16(take(2).data()); }
    std::uint32_t u32() { return base::decodeFixed32(take(4).data()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

private:
    void need(std::size_t count) const {
        if (count > remaining()) throw std::out_of_range("read past the end of the bytes");
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace picture::detail
