#pragma once

// Keeps a conversion of many rows into an image ahead of itself: PagesAhead makes the pages of the
// image's memory present a short way ahead of the rows being written into it, prefetch() asks for
// the bytes of the next row to be read.
//
// Fresh memory otherwise takes a fault for every page on its first write, which for a picture of
// tens of megabytes costs more than converting its pixels. Asking for all the pages at once would
// zero them all before the first row is written and push the early ones out of the cache; a few
// hundred kilobytes at a time are written while the system's zeros are still in the cache. Memory
// is taken as fresh or not a step at a time, by its step's first page.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/MappedPages.h"

namespace picture::detail {

class PagesAhead {
public:
    // Memory of a smaller image is written before its faults add up to anything.
    static constexpr std::size_t kSmallest = std::size_t{1} << 20;
    static constexpr std::size_t kStep = std::size_t{256} << 10;

    // The rows of `width` pixels at `dest`, `stride` pixels apart; those that go down in memory
    // are left to fault as they are written.
    PagesAhead(std::uint32_t* dest, std::ptrdiff_t stride, int count, int width) {
        if (stride < width || count <= 0) return;
        const auto start = reinterpret_cast<std::uintptr_t>(dest);
        const std::uintptr_t end =
            start + (static_cast<std::uintptr_t>(count - 1) * static_cast<std::uintptr_t>(stride) +
                     static_cast<std::uintptr_t>(width)) *
                        sizeof(std::uint32_t);
        if (end - start < kSmallest) return;
        // Whole pages only: the partial ones at the ends may belong to other memory as well.
        const std::uintptr_t page = base::mapped::pageSize();
        next_ = (start + page - 1) / page * page;
        end_ = end / page * page;
    }

    // Before the bytes up to `upTo` are written.
    void before(const std::uint32_t* upTo) {
        const auto limit = reinterpret_cast<std::uintptr_t>(upTo);
        while (next_ < end_ && next_ < limit) {
            const std::uintptr_t to = std::min(end_, next_ + kStep);
            auto* const step = reinterpret_cast<std::uint8_t*>(next_);
            // Memory that is there already is only written: asking for its pages would walk every
            // one of them at about the cost of writing it. Where the system does not make pages
            // present, they come as they are written.
            if (!base::mapped::present(step) && !base::mapped::populate(step, to - next_)) {
                end_ = 0;
                return;
            }
            next_ = to;
        }
    }

private:
    std::uintptr_t next_ = 0;
    std::uintptr_t end_ = 0;
};

// Asks for the cache lines of `length` bytes at `bytes`, to be read soon.
inline void prefetch(const std::uint8_t* bytes, std::size_t length) {
#if defined(__GNUC__) || defined(__clang__)
    constexpr std::size_t kCacheLine = 64;
    for (std::size_t offset = 0; offset < length; offset += kCacheLine) __builtin_prefetch(bytes + offset);
#else
    (void)bytes;
    (void)length;
#endif
}

}  // namespace picture::detail
