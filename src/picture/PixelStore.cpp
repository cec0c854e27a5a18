#include "PixelStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIMBROLA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VIMBROLA_ADDRESS_SANITIZER 1
#endif

// Under AddressSanitizer every store comes from the heap so that its red zones catch overruns.
#if defined(__linux__) && !defined(VIMBROLA_ADDRESS_SANITIZER)
#define VIMBROLA_MAPPED_STORES 1
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace picture::detail {

namespace {

#if VIMBROLA_MAPPED_STORES
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this a heap block is as cheap and wastes no address space on alignment.
constexpr std::size_t kMappedThreshold = std::size_t{4} << 20;
// The last store given back is kept for the next one (the picture view decoding one record after
// another), so that it is written into warm memory instead of faulting in fresh pages; up to this size.
constexpr std::size_t kMaxSpareSize = std::size_t{256} << 20;

std::size_t roundToHugePages(std::size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

// Anonymous memory aligned to a huge page, so that the kernel can back all of it with huge pages.
// It comes zero-filled.
std::uint8_t* mapAligned(std::size_t mappedSize) {
    const std::size_t reserve = mappedSize + kHugePage;
    void* base = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(base, aligned - start);
    const std::uintptr_t end = start + reserve;
    if (end > aligned + mappedSize) ::munmap(reinterpret_cast<void*>(aligned + mappedSize), end - (aligned + mappedSize));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), mappedSize, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<std::uint8_t*>(aligned);
}

struct Spare {
    std::mutex mutex;
    std::uint8_t* data = nullptr;
    std::size_t mappedSize = 0;
};

// Never destroyed: stores may be given back while the program ends.
Spare& spare() {
    static Spare* const instance = new Spare;
    return *instance;
}

// The spare mapping if `mappedSize` fits it without leaving most of it unused; else null.
std::uint8_t* takeSpare(std::size_t mappedSize, std::size_t& spareSize) {
    Spare& kept = spare();
    std::lock_guard lock(kept.mutex);
    if (kept.data == nullptr || kept.mappedSize < mappedSize || kept.mappedSize / 2 > mappedSize) return nullptr;
    spareSize = kept.mappedSize;
    return std::exchange(kept.data, nullptr);
}

void giveBack(std::uint8_t* data, std::size_t mappedSize) {
    if (mappedSize <= kMaxSpareSize) {
        Spare& kept = spare();
        std::lock_guard lock(kept.mutex);
        std::swap(data, kept.data);
        std::swap(mappedSize, kept.mappedSize);
    }
    if (data != nullptr) ::munmap(data, mappedSize);
}
#endif

}  // namespace

std::shared_ptr<PixelStore> PixelStore::allocate(std::size_t size, Fill fill) {
#if VIMBROLA_MAPPED_STORES
    if (size >= kMappedThreshold) {
        std::size_t mappedSize = roundToHugePages(size);
        std::uint8_t* data = takeSpare(mappedSize, mappedSize);
        if (data != nullptr) {
            // Giving the pages back makes them read as zero and costs what the last picture wrote into
            // them; writing zeros would cost the whole store on every decode, however little data fills it.
            if (fill == Fill::Zero && ::madvise(data, mappedSize, MADV_DONTNEED) != 0) std::memset(data, 0, size);
        } else {
            data = mapAligned(mappedSize);
            if (data == nullptr) throw std::bad_alloc();
        }
        try {
            return std::shared_ptr<PixelStore>(new PixelStore(data, size, Source::Mapped, mappedSize));
        } catch (...) {
            giveBack(data, mappedSize);
            throw;
        }
    }
#endif
    // A zero-sized block still gets a distinct address; calloc hands large blocks out as fresh,
    // already zeroed pages without touching them.
    const std::size_t blockSize = size == 0 ? 1 : size;
    void* data = fill == Fill::Zero ? std::calloc(blockSize, 1) : std::malloc(blockSize);
    if (data == nullptr) throw std::bad_alloc();
    try {
        return std::shared_ptr<PixelStore>(new PixelStore(static_cast<std::uint8_t*>(data), size, Source::Heap, 0));
    } catch (...) {
        std::free(data);
        throw;
    }
}

void PixelStore::clearFrom(std::size_t offset) {
    if (offset >= size_) return;
#if VIMBROLA_MAPPED_STORES
    if (source_ == Source::Mapped) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t firstWholePage = std::min(size_, (offset + page - 1) / page * page);
        std::memset(data_ + offset, 0, firstWholePage - offset);
        if (firstWholePage == size_ ||
            ::madvise(data_ + firstWholePage, mappedSize_ - firstWholePage, MADV_DONTNEED) == 0)
            return;
        offset = firstWholePage;
    }
#endif
    std::memset(data_ + offset, 0, size_ - offset);
}

PixelStore::~PixelStore() {
    if (source_ == Source::Mapped) {
#if VIMBROLA_MAPPED_STORES
        giveBack(data_, mappedSize_);
#endif
        return;
    }
    std::free(data_);
}

}  // namespace picture::detail
