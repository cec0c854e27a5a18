/*
 * Reads and writes text whose stored shape depends on the column's form. A varying value ends in
 * one zero byte that its length includes; a fixed one is filled with zero bytes up to the column's
 * width. The readers undo what setAsString() adds, so callers never see that padding.
 */
#include "catalogue/TStringField.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/Utf8.h"
#include "catalogue/TClientDataSet.h"

namespace catalogue {
bool TStringField::suits(const std::string& columnKind) const {
    return columnKind == "String" || columnKind == "FixedChar" || columnKind == "Guid";
}

std::string TStringField::displayTextStart(std::size_t maxBytes) const {
    const std::optional<SharedBytes> value = dataSet().fieldValue(*this);
    if (!value) return {};
    const auto bytes = value->bytes();
    const auto form = dataSet().columnForm(*this);
    // A varying value drops exactly its last byte, while another ends at its first zero byte, or
    // at its full length if it has none.
    const auto end = form && form->varying ? (bytes.empty() ? bytes.end() : bytes.end() - 1)
                                           : std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<std::size_t>(end - bytes.begin()));
    // The text is cut while still a view, so only the part that is kept gets copied.
    return std::string(base::utf8Prefix(text, maxBytes));
}

std::string TStringField::asString() const {
    const std::optional<SharedBytes> value = dataSet().fieldValue(*this);
    if (!value) return {};
    const auto bytes = value->bytes();
    const auto form = dataSet().columnForm(*this);
    if (form && form->varying) {
        // A varying text counts its zero byte.
        return std::string(bytes.begin(), bytes.empty() ? bytes.end() : bytes.end() - 1);
    }
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0}));
}

void TStringField::setAsString(std::string_view text) {
    const auto form = dataSet().columnForm(*this);
    // A negative size_ counts as 0, which leaves room for no text.
    std::size_t limit = static_cast<std::size_t>(std::max(0, size_));
    if (form) {
        if (form->declaredWidth >= 0) limit = std::min(limit, static_cast<std::size_t>(form->declaredWidth));
        if (form->varying) {
            // The largest length that form->width bytes can express; a width of 8 is handled apart
            // because shifting a 64-bit value by 64 is undefined. For a width of 1 it is 255, so
            // the text may have 254 bytes and the zero byte still fits.
            const std::uint64_t largestValue =
                form->width >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * form->width)) - 1;
            if (largestValue > 0) limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, largestValue - 1));
        } else {
            limit = std::min<std::size_t>(limit, form->width);
        }
    }
    // A name is stored as well-formed UTF-8 without zero bytes, whatever the caller passes: a zero byte
    // ends the text, and a byte that starts no character becomes U+FFFD.
    const std::string valid = base::validUtf8(text.substr(0, std::min(text.size(), text.find('\0'))));
    // Cut after the repair, since U+FFFD takes three bytes and can make the text longer than what
    // was passed in.
    const std::string_view kept = base::utf8Prefix(valid, limit);
    std::vector<std::uint8_t> bytes(kept.begin(), kept.end());
    if (!form || form->varying) {
        bytes.push_back(0);
    } else {
        // The limit is at most the width here, so this only ever pads: "ab" in a width of 4
        // becomes 'a', 'b', 0, 0.
        bytes.resize(form->width, 0);
    }
    dataSet().setFieldValue(*this, SharedBytes(std::move(bytes)), false);
}

}  // namespace catalogue
