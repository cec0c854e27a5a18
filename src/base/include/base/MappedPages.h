#pragma once

// Anonymous memory straight from the system, for the large buffers that a whole file or a whole
// picture needs: it comes zero-filled, starts at a large-page boundary so that the system may back
// it with large pages, and pages given back read as zero again without being written. Where the
// platform has no such memory, and under AddressSanitizer (whose red zones guard heap blocks only),
// available() is false and callers take heap blocks instead.

#include <cstddef>
#include <cstdint>

namespace base::mapped {

inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

bool available();

// `length` bytes (a multiple of kLargePage) at a multiple of kLargePage; null when the system has
// none to give. Large pages are never asked for: where the system keeps them for those who ask, a
// fault in such memory may stall while the system compacts memory to find one; where it hands them
// out unasked, the alignment lets it. With `populate` the pages are made present in one call, for
// memory that is about to be written whole: that costs less than a fault for every page.
std::uint8_t* map(std::size_t length, bool populate);
// Returns memory that map() gave, all of it.
void unmap(std::uint8_t* start, std::size_t length);
// Gives the pages in [start, start + length) back to the system, so that they read as zero; `start`
// at a page boundary. False when the system did not take them.
bool discard(std::uint8_t* start, std::size_t length);
// Makes the pages in [start, start + length) present, as map() with `populate` does, for memory about
// to be written whole; `start` at a page boundary. Pages already present cost next to nothing. False
// when the system does not do it (the pages then come as they are written).
bool populate(std::uint8_t* start, std::size_t length);
// Whether the page at `page` (a page boundary) of any memory is present, so that writing it takes no
// fault; true where the system does not say.
bool present(const std::uint8_t* page);
// The size of the system's small pages, the unit of discard().
std::size_t pageSize();

}  // namespace base::mapped
