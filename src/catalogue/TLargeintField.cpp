/*
 * Stores a 64-bit integer in the table as 8 little-endian bytes and turns it into text. Both
 * setters end in setAsLargeInt(), and displayText() reads through value(), then applies the
 * display format if there is one. Nothing is cached here: each read asks the table again.
 */
#include "catalogue/TLargeintField.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/LittleEndian.h"
#include "catalogue/TClientDataSet.h"

namespace catalogue {
namespace {

bool isNumberCharacter(char c) { return c == '#' || c == '0' || c == ','; }

// `value` through `pattern`: the first run of '#', '0' and ',' is the number (at least as many digits
// as it has '0's, grouped by threes with `separator` when it holds a ','), everything else is literal.
std::string formatInteger(std::int64_t value, const std::string& pattern, const std::string& separator) {
    // The magnitude as unsigned, so that INT64_MIN has one too.
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);

    // The number starts at a '#' or '0'; a ',' before that stays literal.
    const std::size_t start = pattern.find_first_of("#0");
    std::size_t end = start;
    while (end != std::string::npos && end < pattern.size() && isNumberCharacter(pattern[end])) ++end;
    std::string number;
    if (start == std::string::npos) {
        number = digits;
    } else {
        const std::string_view section(pattern.data() + start, end - start);
        const std::size_t minimumDigits = static_cast<std::size_t>(std::count(section.begin(), section.end(), '0'));
        // Padding comes before grouping, so the added zeros are grouped too: 5 through "0,000"
        // becomes "0005", then "0,005".
        if (digits.size() < minimumDigits) digits.insert(0, minimumDigits - digits.size(), '0');
        // Without a '0' in the pattern, zero shows no digits at all: 0 through "# Bytes" gives "
        // Bytes".
        if (digits == "0" && minimumDigits == 0) digits.clear();
        if (section.find(',') != std::string_view::npos) {
            for (std::size_t i = 0; i < digits.size(); ++i) {
                // A separator goes in wherever a multiple of three digits remains: 1234567 has 7
                // digits, so at i = 1 and i = 4, which gives "1,234,567".
                if (i > 0 && (digits.size() - i) % 3 == 0) number += separator;
                number += digits[i];
            }
        } else {
            number = digits;
        }
    }
    std::string text = value < 0 ? "-" : "";
    if (start == std::string::npos) return text + number + pattern;
    // The sign precedes the literal text as well: -5 through "(0)" gives "-(5)".
    return text + pattern.substr(0, start) + number + pattern.substr(end);
}

}  // namespace

bool TLargeintField::suits(const std::string& columnKind) const { return columnKind == "LargeInt"; }

std::optional<std::int64_t> TLargeintField::value() const {
    const std::optional<SharedBytes> bytes = dataSet().fieldValue(*this);
    // Any other length counts as no value, so the decoder always has its 8 bytes.
    if (!bytes || bytes->size() != 8) return std::nullopt;
    return static_cast<std::int64_t>(base::decodeFixed64(bytes->data()));
}

std::string TLargeintField::displayText() const {
    const std::optional<std::int64_t> number = value();
    if (!number) return {};
    if (displayFormat_.empty()) return std::to_string(*number);
    const std::string& separator = dataSet().thousandSeparator();
    return formatInteger(*number, displayFormat_, separator.empty() ? std::string(",") : separator);
}

void TLargeintField::setAsInteger(std::int32_t value) { setAsLargeInt(value); }

void TLargeintField::setAsLargeInt(std::int64_t value) {
    std::vector<std::uint8_t> bytes(8);
    base::encodeFixed64(bytes.data(), static_cast<std::uint64_t>(value));
    dataSet().setFieldValue(*this, SharedBytes(std::move(bytes)), false);
}

}  // namespace catalogue
