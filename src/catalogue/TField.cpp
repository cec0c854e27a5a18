#include "catalogue/TField.h"

#include "catalogue/TClientDataSet.h"

namespace catalogue {

TField::TField(TClientDataSet& dataSet, std::string fieldName) : dataSet_(dataSet), fieldName_(std::move(fieldName)) {
    dataSet_.registerField(this);
}

TField::~TField() { dataSet_.unregisterField(this); }

bool TField::isNull() const {
    const std::optional<SharedBytes> value = dataSet_.fieldValue(*this);
    return !value || (value->empty() && emptyIsNull());
}

}  // namespace catalogue
