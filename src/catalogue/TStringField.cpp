#include "catalogue/TStringField.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/Utf8.h"
#include "catalogue/TClientDataSet.h"

namespace catalogue {
namespace {

// The longest start of `text` of at most `limit` bytes that does not split a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // A character has at most three continuation bytes; beyond that the text is not UTF-8 anyway.
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) {
        --cut;
    }
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = limit;
    return text.substr(0, cut);
}

}  // namespace

bool TStringField::suits(const std::string& columnKind) const {
    return columnKind == "String" || columnKind == "FixedChar" || columnKind == "Guid";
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
    std::size_t limit = static_cast<std::size_t>(std::max(0, size_));
    if (form) {
        if (form->declaredWidth >= 0) limit = std::min(limit, static_cast<std::size_t>(form->declaredWidth));
        if (form->varying) {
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
    const std::string_view kept = utf8Prefix(valid, limit);
    std::vector<std::uint8_t> bytes(kept.begin(), kept.end());
    if (!form || form->varying) {
        bytes.push_back(0);
    } else {
        bytes.resize(form->width, 0);
    }
    dataSet().setFieldValue(*this, SharedBytes(std::move(bytes)), false);
}

}  // namespace catalogue
