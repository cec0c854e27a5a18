#include "catalogue/TBlobField.h"

#include <algorithm>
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
    // The same bytes read again (a small value of a held file comes as a new copy each time) keep
    // the span of the first read valid; bytes that the last read does not keep alive are not looked at.
    SharedBytes read = value();
    const bool same = read.data() == lastRead_.data()
                          ? read.size() == lastRead_.size()
                          : lastRead_.owner() != nullptr && std::ranges::equal(read.bytes(), lastRead_.bytes());
    if (!same) lastRead_ = std::move(read);
    return lastRead_.bytes();
}

std::function<void(std::uint64_t, std::span<std::uint8_t>)> TBlobField::pieceReader() const {
    return dataSet().fieldPieceReader(*this);
}

PieceReading TBlobField::pieceReading() const {
    std::optional<PieceReading> reading = dataSet().fieldPieceReading(*this);
    return reading ? std::move(*reading) : PieceReading{};
}

std::uint64_t TBlobField::size() const { return dataSet().fieldSize(*this).value_or(0); }

void TBlobField::setBytes(std::vector<std::uint8_t> bytes) {
    setValue(bytes.empty() ? SharedBytes() : SharedBytes(std::move(bytes)));
}

void TBlobField::setValue(SharedBytes bytes) {
    const bool empty = bytes.empty();
    dataSet().setFieldValue(*this, std::move(bytes), empty);
}

}  // namespace catalogue
