#include <windows.h>

#include "base/MappedPages.h"

namespace base::mapped {

bool available() { return true; }

// Windows hands out memory at 64 KiB boundaries only, and a reservation cannot be trimmed: a range
// with a large page to spare is reserved to find an aligned address, given back, and the aligned
// part taken at once. Another thread may take the address in between, so this is tried a few times.
// Windows has no call that makes fresh private pages present at once: with `populate` they come
// as they are written, as without.
std::uint8_t* map(std::size_t length, bool /*populate*/) {
    if (length > SIZE_MAX - kLargePage) return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = ::VirtualAlloc(nullptr, length + kLargePage, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(probe);
        const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
        ::VirtualFree(probe, 0, MEM_RELEASE);
        if (void* memory =
                ::VirtualAlloc(reinterpret_cast<void*>(aligned), length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            return static_cast<std::uint8_t*>(memory);
    }
    return nullptr;
}

void unmap(std::uint8_t* start, std::size_t /*length*/) { ::VirtualFree(start, 0, MEM_RELEASE); }

// Windows cannot give pages back and keep them usable in one step: MEM_RESET keeps their old content,
// and a commit after a decommit may fail and leave the range unusable. Callers clear the memory instead.
bool discard(std::uint8_t*, std::size_t) { return false; }

bool populate(std::uint8_t*, std::size_t) { return false; }

bool present(const std::uint8_t*) { return true; }

std::size_t pageSize() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

}  // namespace base::mapped
