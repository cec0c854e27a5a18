#include <algorithm>
#include <array>
#include <cstdint>

#include "files/FileSystem.h"

namespace files {

// A file that cannot move its position reads the bytes it passes over.
std::error_code File::skip(std::uint64_t count) {
    std::array<std::uint8_t, 64 * 1024> scratch;
    while (count > 0) {
        std::size_t read = 0;
        if (const std::error_code error =
                this->read({scratch.data(), std::min<std::uint64_t>(count, scratch.size())}, read))
            return error;
        if (read == 0) return {};
        count -= read;
    }
    return {};
}

std::error_code File::readAttributes(FileAttributes& attributes) {
    attributes = {};
    return {};
}

std::error_code File::writeAttributes(const FileAttributes&) { return {}; }

}  // namespace files
