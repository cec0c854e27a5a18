#pragma once

// File calls beyond the FileSystem interface, for files that are not catalogues (picture files);
// defined with the other platform calls in the platform file (FileSystemPosix.cpp, FileSystemWindows.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "files/FileSystem.h"

namespace files {

// The length of the directory entry `path`: the file a symbolic link leads to, or the link itself
// when that file is missing.
std::error_code entryLength(const std::string& path, std::uint64_t& length);

// Opens an existing file that is not a regular file (a FIFO, a device) for writing in place. A FIFO
// that nobody reads fails at once (errc::no_such_device_or_address) instead of waiting; once open,
// writes wait for the reader.
std::error_code openForWritingInPlace(const std::string& path, std::unique_ptr<File>& file);

}  // namespace files
