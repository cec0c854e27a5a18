// A program of its own: it replaces the global operator new, so that a test can make the Nth
// allocation from now fail.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "picture/Bitmap.h"

namespace {

// How many allocations succeed before one fails; negative: none fails.
std::atomic<long> allocationsBeforeFailure{-1};

class FailingAllocation {
public:
    explicit FailingAllocation(long succeeding) { allocationsBeforeFailure = succeeding; }
    ~FailingAllocation() { allocationsBeforeFailure = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
    if (allocationsBeforeFailure.load() >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The blocks come from malloc above, which the compiler cannot see through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

// Every pixel of a fresh bitmap is 0, and all of its store can be written.
void expectWholeAndZero(picture::Bitmap& bitmap) {
    for (int y = 0; y < bitmap.height(); y += bitmap.height() - 1) {
        const std::uint8_t* row = bitmap.row(y);
        EXPECT_EQ(row[0], 0);
        EXPECT_EQ(row[bitmap.rowLength() - 1], 0);
    }
    for (int y = 0; y < bitmap.height(); ++y) bitmap.mutableRow(y)[0] = 0xAB;
}

// Each allocation in making a bitmap fails in turn: the failure is reported as running out of
// memory, and the pixel memory is given back once, so that the next bitmaps (the spare store of a
// large picture among them) are whole. A small picture takes a heap block, a large one mapped pages.
TEST(PixelStoreAllocationFailure, ReportsOutOfMemoryAndLeavesTheNextAllocationsWhole) {
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{16, 16}, Size{2000, 1000}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        {
            // Given back, so that the first failed allocation takes the spare store.
            picture::Bitmap warm(size.width, size.height, 24);
            warm.mutableRow(0)[0] = 1;
        }
        for (long succeeding = 0;; ++succeeding) {
            bool made = false;
            std::vector<std::uint32_t> palette{0x102030};
            try {
                FailingAllocation failing(succeeding);
                picture::Bitmap bitmap(size.width, size.height, 24, std::move(palette));
                made = true;
            } catch (const base::EInvalidGraphic& error) {
                EXPECT_EQ(std::string(error.what()).rfind("Not enough memory for a bitmap of ", 0), 0u) << error.what();
            } catch (const std::bad_alloc&) {
                // A small allocation beside the pixels' own, passed on as it is.
                EXPECT_GT(succeeding, 0);
            }
            picture::Bitmap first(size.width, size.height, 24);
            picture::Bitmap second(size.width, size.height, 24);
            expectWholeAndZero(first);
            expectWholeAndZero(second);
            if (made) break;
        }
    }
}

}  // namespace
