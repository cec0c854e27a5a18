#pragma once

// Memory for a bitmap's pixels, laid out as the BMP file image that the bitmap writer makes of them:
// a head room in front of the rows takes the file header, the info header, the masks and the colour
// table, so that the written image is the store's own memory from the head's first byte on.
//
// Large stores come straight from the system as plain pages. Large pages are not asked for: where
// the system keeps them for those who ask, a fault may wait while it compacts memory to find one,
// and a decode of a large picture then stalls for seconds now and then. A large store that is
// about to be written whole has its pages made present in one call rather than a fault at a time.
// The last large store given back is kept for the next one, which then needs no page faults at all
// (the store knows how much of it has its pages, so that they are not asked for again);
// one that must start zeroed is written with zeros when small, and above a few dozen megabytes gets
// its pages back from the system instead, so that its cost follows the data written into it, not
// its size.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace picture::detail {

class PixelStore {
public:
    enum class Fill { Zero, Uninitialised };

    // Room in front of the rows: the 14-byte file header, a 40-byte info header, three masks and
    // 256 colour entries of 4 bytes, rounded up so that the rows start at a multiple of 64.
    static constexpr std::size_t kHeadRoom = 1152;

    // A store of `size` bytes of rows behind kHeadRoom bytes of head room. `fill` is for the rows;
    // the head room is undefined. Throws std::bad_alloc when the memory cannot be had.
    static std::shared_ptr<PixelStore> allocate(std::size_t size, Fill fill);
    // A store over `size` bytes of rows at `rows` that stay alive and unchanged while `owner` is
    // held, behind `headRoom` bytes that hold the written image's head: the pixels of a bitmap
    // decoded from bytes that already are its written image. Never written: see writable().
    static std::shared_ptr<PixelStore> borrow(std::shared_ptr<const void> owner, const std::uint8_t* rows,
                                              std::size_t size, std::size_t headRoom);

    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    ~PixelStore();

    // Makes the row bytes from `offset` to the end 0 (in a writable store), at the cost of what was written there
    // before rather than of their number where the store's pages can be given back.
    void clearFrom(std::size_t offset);

    // Makes the store `size` bytes long, at most its size so far, and gives the pages beyond back
    // where the store's memory allows it.
    void shrink(std::size_t size);

    // Whether the rows and the head room may be written: not those of a borrowed store, which a
    // bitmap copies before it changes them.
    bool writable() const { return source_ != Source::Borrowed; }
    // The bytes in front of the rows that belong to the store: kHeadRoom, or those of a borrowed one.
    std::size_t headRoom() const { return headRoom_; }

    // The rows; written only where writable().
    std::uint8_t* data() { return rows_; }
    const std::uint8_t* data() const { return rows_; }
    std::size_t size() const { return size_; }

private:
    enum class Source { Heap, Mapped, Borrowed };
    // Lets allocate() alone reach the constructor through make_shared.
    struct Key {};

public:
    PixelStore(Key, std::uint8_t* block, std::size_t size, Source source, std::size_t mappedSize,
               std::size_t presentSize) noexcept
        : block_(block),
          rows_(block != nullptr ? block + kHeadRoom : nullptr),
          size_(size),
          source_(source),
          mappedSize_(mappedSize),
          presentSize_(presentSize) {}

private:
    std::shared_ptr<const void> owner_;  // of borrowed rows
    std::uint8_t* block_;                // the head room, then the rows; null when borrowed
    std::size_t headRoom_ = kHeadRoom;
    std::uint8_t* rows_;
    std::size_t size_;
    Source source_;
    std::size_t mappedSize_;  // all of a mapped store, 0 for a heap block
    // How much of a mapped store, from the block's start, is known to have all its pages present.
    std::size_t presentSize_;
};

}  // namespace picture::detail
