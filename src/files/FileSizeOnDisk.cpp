/*
 * Returns a named file's length, taken through its absolute path, or -1 for an empty name or an
 * error.
 */
#include "files/FileSizeOnDisk.h"

#include "base/Utf8Path.h"

#include <filesystem>

#include "PlatformFiles.h"

namespace files {

std::int32_t fileSizeOnDisk(const std::string& fileName) {
    if (fileName.empty()) return -1;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(base::pathFromUtf8(fileName), error);
    if (error) return -1;
    std::uint64_t length = 0;
    if (entryLength(base::utf8Of(absolute), length)) return -1;
    // Only the low 32 bits are kept: 3,000,000,000 bytes give -1,294,967,296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(length));
}

}  // namespace files
