#pragma once

// Memory for a bitmap's pixels. Large stores come straight from the system in huge pages where it
// offers them: a fresh 36 MB store then costs a few dozen page faults instead of thousands, which is
// most of what decoding a large uncompressed picture costs. The last large store given back is kept
// for the next one, which then needs no page faults at all; one that must start zeroed gets its pages
// back from the system instead, so that its cost follows the data written into it, not its size.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace picture::detail {

class PixelStore {
public:
    enum class Fill { Zero, Uninitialised };

    // Throws std::bad_alloc when the memory cannot be had.
    static std::shared_ptr<PixelStore> allocate(std::size_t size, Fill fill);

    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    ~PixelStore();

    // Makes the bytes from `offset` to the end 0, at the cost of what was written there before
    // rather than of their number where the store's pages can be given back.
    void clearFrom(std::size_t offset);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    enum class Source { Heap, Mapped };
    // Lets allocate() alone reach the constructor through make_shared.
    struct Key {};

public:
    PixelStore(Key, std::uint8_t* data, std::size_t size, Source source, std::size_t mappedSize) noexcept
        : data_(data), size_(size), source_(source), mappedSize_(mappedSize) {}

private:
    std::uint8_t* data_;
    std::size_t size_;
    Source source_;
    std::size_t mappedSize_;  // all of a mapped store, 0 for a heap block
};

}  // namespace picture::detail
