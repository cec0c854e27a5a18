#include "catalogue/TBlobField.h"

#include <array>
#include <string_view>

#include "catalogue/TClientDataSet.h"

namespace catalogue {

bool TBlobField::suits(const std::string& columnKind) const {
    static constexpr std::array<std::string_view, 9> kinds = {
        "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle", "dBaseOle", "TypedBinary", "HugeBlob", "HugeClob"};
    for (std::string_view kind : kinds) {
        if (kind == columnKind) return true;
    }
    return false;
}

std::string TBlobField::displayText() const { return isNull() ? "(Blob)" : "(BLOB)"; }

SharedBytes TBlobField::value() const {
    const std::optional<SharedBytes> bytes = dataSet().fieldValue(*this);
    return bytes ? *bytes : SharedBytes();
}

std::span<const std::uint8_t> TBlobField::bytes() const {
    const std::optional<SharedBytes> bytes = dataSet().fieldValue(*this);
    return bytes ? bytes->bytes() : std::span<const std::uint8_t>();
}

void TBlobField::setBytes(std::vector<std::uint8_t> bytes) {
    setValue(bytes.empty() ? SharedBytes() : SharedBytes(std::move(bytes)));
}

void TBlobField::setValue(SharedBytes bytes) {
    const bool empty = bytes.empty();
    dataSet().setFieldValue(*this, std::move(bytes), empty);
}

}  // namespace catalogue
