/*
 * Gets large-page-aligned anonymous memory from the Linux kernel, and reports none available on
 * other platforms or under AddressSanitizer. A range from map() is trimmed to exactly the length
 * asked for, so unmap() needs just that start and length. In between, discard() and populate()
 * drop or fault in its pages, keeping the addresses valid.
 */
#include "base/MappedPages.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIMBROLA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VIMBROLA_ADDRESS_SANITIZER 1
#endif

#if defined(__linux__) && !defined(VIMBROLA_ADDRESS_SANITIZER)
#define VIMBROLA_MAPPED_PAGES 1
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace base::mapped {

#if VIMBROLA_MAPPED_PAGES

bool available() { return true; }

std::uint8_t* map(std::size_t length, bool populate) {
    if (length > SIZE_MAX - kLargePage) return nullptr;
    // Mapped with a large page to spare, whose unaligned ends are then given back.
    const std::size_t reserve = length + kLargePage;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
    void* mapping = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    // Rounds up to the next boundary. With 4 MiB asked for and a 6 MiB mapping at 3 MiB, this
    // gives 4 MiB; 1 MiB is unmapped in front and, from 8 to 9 MiB, 1 MiB behind.
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) ::munmap(mapping, aligned - start);
    const std::uintptr_t end = start + reserve;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    return reinterpret_cast<std::uint8_t*>(aligned);
}

void unmap(std::uint8_t* start, std::size_t length) { ::munmap(start, length); }

bool discard(std::uint8_t* start, std::size_t length) { return ::madvise(start, length, MADV_DONTNEED) == 0; }

bool populate(std::uint8_t* start, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
    // A kernel that does not know this advice fails the call, which gives false.
    return ::madvise(start, length, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)length;
    return false;
#endif
}

bool present(const std::uint8_t* page) {
    unsigned char resident = 1;
    // A page that cannot be asked about is taken as present: it is then left alone.
    if (::mincore(const_cast<std::uint8_t*>(page), 1, &resident) != 0) return true;
    // Only the lowest bit is defined by mincore; the others are reserved.
    return (resident & 1) != 0;
}

std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

#else

bool available() { return false; }
std::uint8_t* map(std::size_t, bool) { return nullptr; }
void unmap(std::uint8_t*, std::size_t) {}
bool discard(std::uint8_t*, std::size_t) { return false; }
bool populate(std::uint8_t*, std::size_t) { return false; }
bool present(const std::uint8_t*) { return true; }
std::size_t pageSize() { return 4096; }

#endif

}  // namespace base::mapped
