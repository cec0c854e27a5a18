#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "files/FileSystem.h"
#include "files/TemporaryFile.h"

namespace files {

// A file that cannot move its position reads the bytes it passes over.
std::error_code File::skip(std::uint64_t count) {
    std::array<std::uint8_t, 64 * 1024> scratch;
    while (count > 0) {
        std::size_t read = 0;
        if (const std::error_code error =
                this->read({scratch.data(), std::min<std::uint64_t>(count, scratch.size())}, read))
            return error;
        if (read == 0) return std::make_error_code(kFileEndedFirst);
        count -= read;
    }
    return {};
}

std::error_code File::readAttributes(FileAttributes& attributes) {
    attributes = {};
    return {};
}

std::error_code File::writeAttributes(const FileAttributes&) { return {}; }

std::error_code createDirectories(FileSystem& fileSystem, const std::string& path) {
    std::error_code error = fileSystem.createDirectory(path);
    if (error == std::errc::no_such_file_or_directory) {
        const std::size_t last = path.find_last_of(kPathSeparators);
        const std::size_t slash = last == std::string::npos ? last : path.find_last_not_of(kPathSeparators, last);
        if (slash == std::string::npos) return error;
        if (const std::error_code parentError = createDirectories(fileSystem, path.substr(0, slash + 1)))
            return parentError;
        error = fileSystem.createDirectory(path);
    }
    if (error == std::errc::file_exists) {
        FileStatus status;
        return fileSystem.status(path, status) || !status.directory ? error : std::error_code{};
    }
    return error;
}

}  // namespace files
