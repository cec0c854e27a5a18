#pragma once

#include <cstdint>
#include <span>

namespace files {

class File;

// Where a writer sends its bytes, in order: a packet, a bitmap, on their way to a file. write() and
// copy() may throw; the writer then stops.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Sends `count` bytes of `source` from `offset` on, as write() would; a sink that is a file may
    // have them copied in the kernel. By default they are read in pieces and written. Raises
    // base::EReadError when `source` cannot be read or ends first.
    virtual void copy(File& source, std::uint64_t offset, std::uint64_t count);
};

}  // namespace files
