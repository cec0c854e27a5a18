#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace files {

// The kernel's range copy as File::copyTo calls it: copies up to `count` bytes of the file `in` from
// `*inOffset` on (which it advances) to the position of the file `out`; returns how many, or -1 with
// errno set. For tests that make it fail or watch it; the default is the system's copy_file_range.
using CopyFileRangeCall = std::function<long(int in, std::int64_t* inOffset, int out, std::size_t count)>;
void setCopyFileRangeCall(CopyFileRangeCall call);
// The system's own, for a test's call to pass on to.
long systemCopyFileRange(int in, std::int64_t* inOffset, int out, std::size_t count);

}  // namespace files
