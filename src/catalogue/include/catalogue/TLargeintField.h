#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/TField.h"

namespace catalogue {

// Signed 64-bit integer, right-aligned, shown through its display format.
class TLargeintField : public TField {
public:
    using TField::TField;

    const char* kindName() const override { return "LargeInt"; }
    bool suits(const std::string& columnKind) const override;
    Alignment alignment() const override { return Alignment::Right; }
    // Empty without a value, otherwise the value through displayFormat() with the table's
    // thousands separator.
    std::string displayText() const override;

    std::optional<std::int64_t> value() const;
    // The 32-bit value is widened with its sign. Only in edit or insert mode.
    void setAsInteger(std::int32_t value);
    void setAsLargeInt(std::int64_t value);

    // A pattern such as "###,##0 Bytes": '#' and '0' digit places, ',' grouping by threes,
    // anything else literal. Empty: the plain number.
    const std::string& displayFormat() const { return displayFormat_; }
    void setDisplayFormat(std::string pattern) { displayFormat_ = std::move(pattern); }

private:
    std::string displayFormat_;
};

}  // namespace catalogue
