/*
 * Default behaviour for files and sinks whose own class offers nothing better: skipping by
 * reading, attributes that are empty, and range copies through a memory buffer. PosixFile
 * overrides these but returns to File::copyTo for whatever the kernel declined to copy. The copies
 * rest on readAt, whose default refuses, so a source needs its own readAt to be copied from. File
 * methods report failure as an error code, while ByteSink::copy throws.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include <vector>

#include "base/Exception.h"
#include "files/ByteSink.h"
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

// Clears the caller's object, so that attributes read earlier from another file are not carried
// over.
std::error_code File::readAttributes(FileAttributes& attributes) {
    attributes = {};
    return {};
}

std::error_code File::writeAttributes(const FileAttributes&) { return {}; }

std::error_code createDirectories(FileSystem& fileSystem, const std::string& path) {
    std::error_code error = fileSystem.createDirectory(path);
    if (error == std::errc::no_such_file_or_directory) {
        // Drops the last name and the separators before it: "a/b//c" gives "a/b". For "a/b/" the
        // parent is also "a/b", so the second attempt below finds the folder there, which counts
        // as success.
        const std::size_t last = path.find_last_of(kPathSeparators);
        const std::size_t slash = last == std::string::npos ? last : path.find_last_not_of(kPathSeparators, last);
        // Without a parent left to create, as for "x" or "/x", the first error stands and the
        // recursion ends.
        if (slash == std::string::npos) return error;
        if (const std::error_code parentError = createDirectories(fileSystem, path.substr(0, slash + 1)))
            return parentError;
        error = fileSystem.createDirectory(path);
    }
    if (error == std::errc::file_exists) {
        FileStatus status;
        // An existing folder is success, also when another process made it meanwhile; anything
        // else of that name keeps the file_exists error.
        return fileSystem.status(path, status) || !status.directory ? error : std::error_code{};
    }
    return error;
}

std::error_code File::readAt(std::uint64_t, std::span<std::uint8_t>, std::size_t& bytesRead) {
    bytesRead = 0;
    return std::make_error_code(std::errc::not_supported);
}

// What a copy that cannot be made in the kernel moves through memory at a time.
constexpr std::uint64_t kCopyBufferSize = std::uint64_t{1} << 20;

std::error_code File::copyTo(File& destination, std::uint64_t offset, std::uint64_t count) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyBufferSize)));
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        std::size_t read = 0;
        if (const std::error_code error = readAt(offset, {buffer.data(), piece}, read)) return error;
        // The caller asked for exactly `count` bytes, so an early end is an error; a short read
        // just continues from the new offset.
        if (read == 0) return std::make_error_code(std::errc::io_error);
        if (const std::error_code error = destination.write({buffer.data(), read})) return error;
        offset += read;
        count -= read;
    }
    return {};
}

void ByteSink::copy(File& source, std::uint64_t offset, std::uint64_t count) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyBufferSize)));
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
        std::size_t read = 0;
        if (const std::error_code error = source.readAt(offset, {buffer.data(), piece}, read))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (read == 0) throw base::EReadError(base::kStreamReadError, kCutShortReason);
        // Pieces already written stay in the sink if a later read throws.
        write({buffer.data(), read});
        offset += read;
        count -= read;
    }
}

}  // namespace files
