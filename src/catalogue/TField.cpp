/*
 * Ties a field to its table from constructor to destructor, so the table must outlive it, and
 * gives the null test and the shortened display text.
 */
#include "catalogue/TField.h"

#include "base/Utf8.h"
#include "catalogue/TClientDataSet.h"

namespace catalogue {

TField::TField(TClientDataSet& dataSet, std::string fieldName) : dataSet_(dataSet), fieldName_(std::move(fieldName)) {
    dataSet_.registerField(this);
}

TField::~TField() { dataSet_.unregisterField(this); }

std::string TField::displayTextStart(std::size_t maxBytes) const {
    std::string text = displayText();
    text.resize(base::utf8Prefix(text, maxBytes).size());
    return text;
}

bool TField::isNull() const {
    const std::optional<std::uint64_t> size = dataSet_.fieldSize(*this);
    // A value of 0 bytes is null only if emptyIsNull() says so.
    return !size || (*size == 0 && emptyIsNull());
}

}  // namespace catalogue
