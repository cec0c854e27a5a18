#pragma once

// The data packet: a whole table in binary form. The grammar and the rules that the reader enforces
// are at the top of DataPacketReader.cpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SharedBytes.h"

namespace catalogue {

class DataPacketSink;

namespace packet {

inline constexpr std::uint8_t kSignature[4] = {0x96, 0x19, 0xE0, 0xBD};
inline constexpr std::size_t kHeaderLength = 24;
// Header values that nothing interprets; we write those of the initial packet.
inline constexpr std::uint32_t kHeaderValueAt4 = 1;
inline constexpr std::uint32_t kHeaderValueAt18 = 3;

inline constexpr std::uint16_t kTypeCodeMask = 0x003F;
inline constexpr std::uint16_t kVaryingFlag = 0x0040;

inline constexpr std::uint16_t kSignedInteger = 1;
inline constexpr std::uint16_t kUnsignedInteger = 2;
inline constexpr std::uint16_t kText = 9;  // ends in a zero byte, which a varying length counts
inline constexpr std::uint16_t kBytes = 11;

inline constexpr std::uint8_t kStoredRecord = 0;

// The only sizes that a varying value's length may have.
inline bool isLengthWidth(std::uint16_t width) { return width == 1 || width == 2 || width == 4; }

}  // namespace packet

// A column property or a table property. `value` holds the value's bytes, without the length that
// precedes a varying one.
struct PacketProperty {
    std::string name;
    std::uint16_t width = 0;
    std::uint16_t type = 0;
    SharedBytes value;

    bool varying() const { return (type & packet::kVaryingFlag) != 0; }
    std::uint16_t typeCode() const { return type & packet::kTypeCodeMask; }
};

struct PacketColumn {
    std::string name;
    std::uint16_t width = 0;  // a fixed value's size, or the size of a varying value's length
    std::uint16_t type = 0;
    std::uint16_t attributes = 0;
    std::vector<PacketProperty> properties;

    bool varying() const { return (type & packet::kVaryingFlag) != 0; }
    std::uint16_t typeCode() const { return type & packet::kTypeCodeMask; }
    const PacketProperty* property(std::string_view propertyName) const;
};

// One column's value in a record, its bytes as the packet holds them (a text keeps its zero byte).
struct FieldValue {
    SharedBytes bytes;
    bool null = true;
};

// Small and cheap to move: the values refer to their bytes, they do not hold them.
struct PacketRecord {
    std::vector<FieldValue> values;  // one per column
};

// Everything of a packet but its records.
struct PacketLayout {
    std::vector<PacketColumn> columns;
    std::vector<PacketProperty> tableProperties;
};

struct DataPacket {
    PacketLayout layout;
    std::vector<PacketRecord> records;
};

// Reads a whole packet. Every value is a slice of `bytes`, which it keeps alive; no value's bytes are
// copied. A packet that breaks any rule raises base::EDBClient saying what is wrong and at which offset.
DataPacket readDataPacket(const SharedBytes& bytes);

// Writes `layout` and `records` as one packet into `sink`: small items are gathered, large values are
// handed to the sink as they are. Raises base::EDBClient when the table cannot be written as a packet
// (a header area over 65535 bytes, more columns or records than the header can count, a value that
// its column cannot hold); the sink's errors pass through. The sink may have received part of the
// packet by then.
void writeDataPacket(const PacketLayout& layout, std::span<const PacketRecord> records,
                     DataPacketSink& sink);

// Raises base::EDBClient unless `value` is one that `column` can hold in a packet.
void checkValue(const PacketColumn& column, const FieldValue& value);
// True when the bytes can be a value of `width` and `type`.
bool valueFits(std::uint16_t width, std::uint16_t type, std::span<const std::uint8_t> bytes);
// Raises base::EDBClient, saying why, unless valueFits(); `what` names the value's owner.
void checkBytes(const std::string& what, std::uint16_t width, std::uint16_t type,
                std::span<const std::uint8_t> bytes);

// The text of a text property (its bytes up to the zero byte); empty for other types.
std::string propertyText(const PacketProperty& property);

// The column's kind name ("Blob", "String", "LargeInt", ...; "Unknown" for anything else).
std::string columnKindName(const PacketColumn& column);

}  // namespace catalogue
