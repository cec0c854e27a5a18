#pragma once

// File calls beyond the FileSystem interface, for files that are not catalogues (picture files);
// defined with the other platform calls in the platform file (FileSystemPosix.cpp, FileSystemWindows.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "files/FileSystem.h"

namespace files {

// The kernel's range copy as File::copyTo calls it: copies up to `count` bytes of the file `in` from
// `*inOffset` on (which it advances) to the position of the file `out`; returns how many, or -1 with
// errno set. For tests that make it fail; the default is the system's copy_file_range.
using CopyFileRangeCall = std::function<long(int in, std::int64_t* inOffset, int out, std::size_t count)>;
void setCopyFileRangeCall(CopyFileRangeCall call);

// The length of the directory entry `path`: the file a symbolic link leads to, or the link itself
// when that file is missing.
std::error_code entryLength(const std::string& path, std::uint64_t& length);

// Opens an existing file that is not a regular file (a FIFO, a device) for writing in place. A FIFO
// that nobody reads fails at once (errc::no_such_device_or_address) instead of waiting; once open,
// writes wait for the reader.
std::error_code openForWritingInPlace(const std::string& path, std::unique_ptr<File>& file);

}  // namespace files
