/*
 * Takes over a vector without copying its bytes and keeps it alive through a shared owner.
 */
#include "catalogue/SharedBytes.h"

namespace catalogue {

SharedBytes::SharedBytes(std::vector<std::uint8_t> bytes) {
    auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    data_ = owner->data();
    size_ = owner->size();
    owner_ = std::move(owner);
}

}  // namespace catalogue
