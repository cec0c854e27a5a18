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
// A spare store that must start zeroed is written with zeros up to this size, given back above it.
constexpr std::size_t kZeroByWritingUpTo = std::size_t{64} << 20;

std::size_t roundToLargePages(std::size_t size) {
    constexpr std::size_t page = base::mapped::kLargePage;
    return (size + page - 1) / page * page;
}

struct Spare {
    std::mutex mutex;
    std::uint8_t* data = nullptr;
    std::size_t mappedSize = 0;
    std::size_t presentSize = 0;
};

// Never destroyed: stores may be given back while the program ends.
Spare& spare() {
    static Spare* const instance = new Spare;
    return *instance;
}

// The spare mapping if `mappedSize` fits it without leaving most of it unused; else null.
std::uint8_t* takeSpare(std::size_t mappedSize, std::size_t& spareSize, std::size_t& presentSize) {
    Spare& kept = spare();
    std::lock_guard lock(kept.mutex);
    if (kept.data == nullptr || kept.mappedSize < mappedSize || kept.mappedSize / 2 > mappedSize) return nullptr;
    spareSize = kept.mappedSize;
    presentSize = kept.presentSize;
    return std::exchange(kept.data, nullptr);
}

void giveBack(std::uint8_t* data, std::size_t mappedSize, std::size_t presentSize) {
    if (mappedSize <= kMaxSpareSize) {
        Spare& kept = spare();
        std::lock_guard lock(kept.mutex);
        std::swap(data, kept.data);
        std::swap(mappedSize, kept.mappedSize);
        kept.presentSize = presentSize;
    }
    if (data != nullptr) base::mapped::unmap(data, mappedSize);
}

}  // namespace

// The memory passes to the store only once the store exists: make_shared makes the object and its
// count in one allocation, which fails before the constructor (which cannot throw) takes the memory,
// so that exactly one of the two, the catch or the store, gives it back.
std::shared_ptr<PixelStore> PixelStore::allocate(std::size_t size, Fill fill) {
    const std::size_t total = kHeadRoom + size;
    if (total >= kMappedThreshold && base::mapped::available()) {
        std::size_t mappedSize = roundToLargePages(total);
        std::size_t presentSize = 0;
        std::uint8_t* block = takeSpare(mappedSize, mappedSize, presentSize);
        if (block != nullptr) {
            // Up to a few dozen megabytes, writing zeros into the pages at hand costs less than the
            // faults that follow giving them back. Above, giving them back makes them read as zero
            // and costs what the last picture wrote into them, where writing zeros would cost the
            // whole store on every decode, however little data fills it.
            if (fill == Fill::Zero) {
                if (total > kZeroByWritingUpTo && base::mapped::discard(block, mappedSize)) {
                    presentSize = 0;
                } else {
                    std::memset(block, 0, total);
                    presentSize = std::max(presentSize, total);
                }
            }
            // Pages that the last store gave back would otherwise come one fault at a time. Asking
            // for pages that are all there still walks every one of them, at about a third of the
            // cost of writing them: asked only where some may be missing.
            if (fill == Fill::Uninitialised && presentSize < total && base::mapped::populate(block, total))
                presentSize = total;
        } else {
            // Pages that are about to be written whole are made present in one call.
            block = base::mapped::map(mappedSize, fill == Fill::Uninitialised);
            if (block == nullptr) throw std::bad_alloc();
            presentSize = fill == Fill::Uninitialised ? mappedSize : 0;
        }
        try {
            return std::make_shared<PixelStore>(Key{}, block, size, Source::Mapped, mappedSize, presentSize);
        } catch (...) {
            giveBack(block, mappedSize, presentSize);
            throw;
        }
    }
    // calloc hands large blocks out as fresh, already zeroed pages without touching them.
    void* block = fill == Fill::Zero ? std::calloc(total, 1) : std::malloc(total);
    if (block == nullptr) throw std::bad_alloc();
    try {
        return std::make_shared<PixelStore>(Key{}, static_cast<std::uint8_t*>(block), size, Source::Heap, 0, 0);
    } catch (...) {
        std::free(block);
        throw;
    }
}

std::shared_ptr<PixelStore> PixelStore::borrow(std::shared_ptr<const void> owner, const std::uint8_t* rows,
                                               std::size_t size, std::size_t headRoom) {
    // Nothing writes through the pointer: writable() is false for this store.
    auto store = std::make_shared<PixelStore>(Key{}, nullptr, size, Source::Borrowed, 0, 0);
    store->rows_ = const_cast<std::uint8_t*>(rows);
    store->headRoom_ = headRoom;
    store->owner_ = std::move(owner);
    return store;
}

void PixelStore::clearFrom(std::size_t offset) {
    if (offset >= size_) return;
    // Counted from the block's start, which lies on a page boundary.
    std::size_t from = kHeadRoom + offset;
    const std::size_t end = kHeadRoom + size_;
    if (source_ == Source::Mapped) {
        const std::size_t page = base::mapped::pageSize();
        const std::size_t firstWholePage = std::min(end, (from + page - 1) / page * page);
        std::memset(block_ + from, 0, firstWholePage - from);
        if (firstWholePage == end) return;
        if (base::mapped::discard(block_ + firstWholePage, mappedSize_ - firstWholePage)) {
            presentSize_ = std::min(presentSize_, firstWholePage);
            return;
        }
        from = firstWholePage;
    }
    std::memset(block_ + from, 0, end - from);
}

void PixelStore::shrink(std::size_t size) {
    if (size >= size_) return;
    size_ = size;
    if (source_ != Source::Mapped) return;
    const std::size_t page = base::mapped::pageSize();
    const std::size_t kept = (kHeadRoom + size + page - 1) / page * page;
    if (kept >= mappedSize_) return;
    base::mapped::unmap(block_ + kept, mappedSize_ - kept);
    mappedSize_ = kept;
    presentSize_ = std::min(presentSize_, kept);
}

PixelStore::~PixelStore() {
    if (source_ == Source::Borrowed) return;
    if (source_ == Source::Mapped) {
        giveBack(block_, mappedSize_, presentSize_);
        return;
    }
    std::free(block_);
}

}  // namespace picture::detail
