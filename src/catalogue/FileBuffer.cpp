#include "FileBuffer.h"

#include <new>

#include "base/MappedPages.h"

namespace catalogue {

std::shared_ptr<std::uint8_t> allocateFileBuffer(std::size_t size) {
    // Large pages need an aligned start; below one page's worth the heap does as well.
    constexpr std::size_t kLargePage = base::mapped::kLargePage;
    if (size < kLargePage || !base::mapped::available())
        return std::shared_ptr<std::uint8_t>(new std::uint8_t[size], std::default_delete<std::uint8_t[]>());

    if (size > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
    const std::size_t length = (size + kLargePage - 1) / kLargePage * kLargePage;
    // No large pages asked for: where the kernel must compact memory to find them, a load would stall
    // for seconds.
    std::uint8_t* const start = base::mapped::map(length, false);
    if (start == nullptr) throw std::bad_alloc();
    return std::shared_ptr<std::uint8_t>(start,
                                         [length](std::uint8_t* memory) { base::mapped::unmap(memory, length); });
}

}  // namespace catalogue
