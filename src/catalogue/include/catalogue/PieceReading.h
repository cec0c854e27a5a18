#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace catalogue {

// Pieces of one value read together and checked once (see TBlobField::pieceReading()).
struct PieceReading {
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset, std::span<std::uint8_t> buffer)> read;
    std::function<void()> confirm;
    // The reads go to the held file: the value is neither in memory nor kept in its cache.
    bool fromFile = false;
};

}  // namespace catalogue
