#include "PixelStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "base/MappedPages.h"

namespace picture::detail {

namespace {

// Below this a heap block is as cheap and wastes no address space on alignment.
constexpr std::size_t kMappedThreshold = std::size_t{4} << 20;
// The last store given back is kept for the next one (the picture view decoding one record after
// another), so that it is written into warm memory instead of faulting in fresh pages; up to this size.
constexpr std::size_t kMaxSpareSize = std::size_t{256} << 20;

std::size_t roundToLargePages(std::size_t size) {
    constexpr std::size_t page = base::mapped::kLargePage;
    return (size + page - 1) / page * page;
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
    if (data != nullptr) base::mapped::unmap(data, mappedSize);
}

}  // namespace

// The memory passes to the store only once the store exists: make_shared makes the object and its
// count in one allocation, which fails before the constructor (which cannot throw) takes the memory,
// so that exactly one of the two, the catch or the store, gives it back.
std::shared_ptr<PixelStore> PixelStore::allocate(std::size_t size, Fill fill) {
    if (size >= kMappedThreshold && base::mapped::available()) {
        std::size_t mappedSize = roundToLargePages(size);
        std::uint8_t* data = takeSpare(mappedSize, mappedSize);
        if (data != nullptr) {
            // Giving the pages back makes them read as zero and costs what the last picture wrote into
            // them; writing zeros would cost the whole store on every decode, however little data fills it.
            if (fill == Fill::Zero && !base::mapped::discard(data, mappedSize)) std::memset(data, 0, size);
        } else {
            data = base::mapped::map(mappedSize, true);
            if (data == nullptr) throw std::bad_alloc();
        }
        try {
            return std::make_shared<PixelStore>(Key{}, data, size, Source::Mapped, mappedSize);
        } catch (...) {
            giveBack(data, mappedSize);
            throw;
        }
    }
    // A zero-sized block still gets a distinct address; calloc hands large blocks out as fresh,
    // already zeroed pages without touching them.
    const std::size_t blockSize = size == 0 ? 1 : size;
    void* data = fill == Fill::Zero ? std::calloc(blockSize, 1) : std::malloc(blockSize);
    if (data == nullptr) throw std::bad_alloc();
    try {
        return std::make_shared<PixelStore>(Key{}, static_cast<std::uint8_t*>(data), size, Source::Heap, 0);
    } catch (...) {
        std::free(data);
        throw;
    }
}

void PixelStore::clearFrom(std::size_t offset) {
    if (offset >= size_) return;
    if (source_ == Source::Mapped) {
        const std::size_t page = base::mapped::pageSize();
        const std::size_t firstWholePage = std::min(size_, (offset + page - 1) / page * page);
        std::memset(data_ + offset, 0, firstWholePage - offset);
        if (firstWholePage == size_ || base::mapped::discard(data_ + firstWholePage, mappedSize_ - firstWholePage))
            return;
        offset = firstWholePage;
    }
    std::memset(data_ + offset, 0, size_ - offset);
}

PixelStore::~PixelStore() {
    if (source_ == Source::Mapped) {
        giveBack(data_, mappedSize_);
        return;
    }
    std::free(data_);
}

}  // namespace picture::detail
