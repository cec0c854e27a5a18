#pragma once

#include <cstdint>
#include <span>

namespace files {

// Where a writer sends its bytes, in order: a packet, a bitmap, on their way to a file. write() may
// throw; the writer then stops.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace files
