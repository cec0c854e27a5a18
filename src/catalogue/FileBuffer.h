#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace catalogue {

// Writable memory for the `size` bytes of a whole file, obtained so that filling it takes few page
// faults (large pages where the system offers them). Freed when the last owner lets go.
// Throws std::bad_alloc when the memory cannot be had.
std::shared_ptr<std::uint8_t> allocateFileBuffer(std::size_t size);

}  // namespace catalogue
