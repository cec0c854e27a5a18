/*
 * Checks values against a column's width and type, and derives a column's kind name from its
 * descriptor. A fixed value's width is its exact size, while a varying value's width is the size
 * of its length and so only bounds the value. checkValue asks valueFits first and calls checkBytes
 * only for a value that failed, to raise the error that says why. columnKindName reads a property
 * through propertyText to tell the varying byte kinds apart.
 */
#include "DataPacket.h"

#include <algorithm>

#include "HeldFile.h"
#include "base/Exception.h"

namespace catalogue {

const PacketProperty* PacketColumn::property(std::string_view propertyName) const {
    for (const PacketProperty& candidate : properties) {
        if (candidate.name == propertyName) return &candidate;
    }
    return nullptr;
}

bool valueFits(std::uint16_t width, std::uint16_t type, std::span<const std::uint8_t> bytes) {
    if (!(type & packet::kVaryingFlag)) return bytes.size() == width;
    // The width is tested first, which keeps the shift below 64 bits: width 1 allows 255 bytes,
    // width 2 allows 65535.
    if (!packet::isLengthWidth(width) || bytes.size() > (std::uint64_t{1} << (8 * width)) - 1) return false;
    return (type & packet::kTypeCodeMask) != packet::kText || (!bytes.empty() && bytes.back() == 0);
}

// Tests the rules of valueFits one by one, so the two must change together: a value that only
// valueFits refuses would pass checkValue without an error.
void checkBytes(const std::string& what, std::uint16_t width, std::uint16_t type, std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    if (type & packet::kVaryingFlag) {
        if (!packet::isLengthWidth(width)) {
            throw base::EDBClient("The length of a value for " + what + " cannot be " + std::to_string(width) +
                                  " bytes long");
        }
        const std::uint64_t largest = (std::uint64_t{1} << (8 * width)) - 1;
        if (size > largest) {
            throw base::EDBClient("A value of " + std::to_string(size) + " bytes does not fit " + what +
                                  ", which holds at most " + std::to_string(largest));
        }
        if ((type & packet::kTypeCodeMask) == packet::kText && (size == 0 || bytes[size - 1] != 0)) {
            throw base::EDBClient("A text for " + what + " does not end in a zero byte");
        }
    } else if (size != width) {
        throw base::EDBClient("A value of " + std::to_string(size) + " bytes does not fit " + what +
                              ", which holds exactly " + std::to_string(width));
    }
}

SharedBytes FieldValue::load() const { return held ? held->read(heldOffset, heldSize) : bytes; }

void checkValue(const PacketColumn& column, const FieldValue& value) {
    // A value in a held file was read, and checked, as one of this column.
    if (value.held) return;
    // Null passes whatever the width. The column's description is built only after a value has
    // failed, which spares good values the string.
    if (!value.null && !valueFits(column.width, column.type, value.bytes.bytes())) {
        checkBytes("column '" + column.name + "'", column.width, column.type, value.bytes.bytes());
    }
}

std::string propertyText(const PacketProperty& property) {
    if (property.typeCode() != packet::kText) return {};
    const auto bytes = property.value.bytes();
    // Without a zero byte the whole value is the text; bytes after the first zero are dropped.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

std::string columnKindName(const PacketColumn& column) {
    switch (column.typeCode()) {
    case packet::kSignedInteger:
        if (column.varying()) return "Unknown";
        switch (column.width) {
        case 2:
            return "SmallInt";
        case 4:
            return "Integer";
        case 8:
            return "LargeInt";
        default:
            return "Unknown";
        }
    case packet::kUnsignedInteger:
        return !column.varying() && column.width == 2 ? "Word" : "Unknown";
    case packet::kText:
        return column.varying() ? "String" : "FixedChar";
    case packet::kBytes: {
        if (!column.varying()) return "Bytes";
        // A column without this property is VarBytes, but a property that is not a text reads as
        // empty and gives Unknown.
        const PacketProperty* subtype = column.property("SUBTYPE");
        if (subtype == nullptr) return "VarBytes";
        const std::string text = propertyText(*subtype);
        if (text == "Binary") return "Blob";
        if (text == "Text") return "Memo";
        if (text == "Graphic") return "Graphic";
        return "Unknown";
    }
    default:
        return "Unknown";
    }
}

}  // namespace catalogue
