#pragma once

#include <cstdint>
#include <span>

namespace catalogue {

// Where the packet writer sends a packet's bytes, in order. write() may throw; the writer then stops.
class DataPacketSink {
public:
    virtual ~DataPacketSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace catalogue
