#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace catalogue {

// Immutable bytes whose storage may be shared with other values, such as a slice of a loaded
// catalogue file. Copying one copies a reference, never the bytes.
class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::vector<std::uint8_t> bytes);
    // `owner` keeps `data` alive; the bytes must not change while any copy exists.
    SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // What keeps the bytes alive; may be held apart from this value.
    const std::shared_ptr<const void>& owner() const { return owner_; }
    // `size` bytes from `offset` on, which must lie within bytes(); shares this value's storage.
    SharedBytes slice(std::size_t offset, std::size_t size) const { return SharedBytes(owner_, data_ + offset, size); }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace catalogue
