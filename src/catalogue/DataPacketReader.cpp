// Data packet, all numbers little-endian:
//
//   packet     := header column{columnCount} tableProps record{recordCount}    (nothing after)
//   header     := signature[4] = 96 19 E0 BD          offset 0
//                 u32 (not interpreted; we write 1)   offset 4
//                 u32 headerLength = 24               offset 8
//                 u16 columnCount                     offset 12
//                 u32 recordCount                     offset 14
//                 u32 (not interpreted; we write 3)   offset 18
//                 u16 recordsOffset                   offset 22: where the first record begins
//   column     := u8 nameLength, name[nameLength], u16 width, u16 type, u16 attributes,
//                 u16 propertyCount, property{propertyCount}
//   tableProps := u16 propertyCount, property{propertyCount}
//   property   := u8 nameLength, name[nameLength], u16 width, u16 type, value(width, type)
//   value(w,t) := t & 0x40 (varying): length of w bytes (1, 2 or 4), then `length` bytes
//                 otherwise:          exactly w bytes
//                 type code t & 0x3F = 9 (text): the last byte is zero (a varying length counts it)
//   record     := u8 status = 0, nullBits[ceil(columnCount / 8)],
//                 value(column) for every column whose null bit (bit i % 8 of byte i / 8) is clear
//
// The reader checks every length against the bytes that remain before it takes or allocates
// anything, and never trusts a count for an allocation.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>

#include "Coding.h"
#include "DataPacket.h"
#include "base/Exception.h"

namespace catalogue {
namespace {

using coding::decodeFixed;
using coding::decodeFixed16;
using coding::decodeFixed32;

// What a piece of the packet belongs to, for messages: "record 3 of 5" and " for column 'Name'".
struct Where {
    std::string subject;
    std::string item;
};

[[noreturn]] void malformed(const std::string& text) {
    throw base::EDBClient("Data packet is malformed: " + text);
}

std::string ordinal(std::size_t index, std::size_t count) {
    return std::to_string(index + 1) + " of " + std::to_string(count);
}

class PacketReader {
public:
    explicit PacketReader(const SharedBytes& packet) : packet_(packet) {}

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return packet_.size() - offset_; }

    // The next `count` bytes; `where()` is only called to describe a shortfall.
    template <class Describe>
    const std::uint8_t* take(std::uint64_t count, const Describe& where) {
        if (count > remaining()) {
            const Where piece = where();
            throw base::EDBClient("Data packet is truncated: " + piece.subject + " needs " +
                                  std::to_string(count) + " bytes" + piece.item + " at offset " +
                                  std::to_string(offset_) + ", " + std::to_string(remaining()) +
                                  " remain");
        }
        const std::uint8_t* start = packet_.data() + offset_;
        offset_ += static_cast<std::size_t>(count);
        return start;
    }

    SharedBytes slice(const std::uint8_t* start, std::size_t size) const {
        return packet_.slice(static_cast<std::size_t>(start - packet_.data()), size);
    }

private:
    SharedBytes packet_;
    std::size_t offset_ = 0;
};

// A value of `width` and `type`; `subject()` names its owner and `item()` the value within it, both
// only for messages.
template <class Subject, class Item>
SharedBytes readValue(PacketReader& in, std::uint16_t width, std::uint16_t type, const Subject& subject,
                      const Item& item) {
    std::uint64_t length = width;
    if (type & packet::kVaryingFlag) {
        const std::uint8_t* lengthBytes =
            in.take(width, [&] { return Where{subject(), " for the length of " + item()}; });
        length = decodeFixed(lengthBytes, width);
    }
    const std::size_t valueOffset = in.offset();
    const std::uint8_t* value = in.take(length, [&] { return Where{subject(), " for " + item()}; });
    if ((type & packet::kTypeCodeMask) == packet::kText && (type & packet::kVaryingFlag) &&
        (length == 0 || value[length - 1] != 0)) {
        malformed(subject() + ": the text of " + item() + " at offset " + std::to_string(valueOffset) +
                  " does not end in a zero byte");
    }
    return in.slice(value, static_cast<std::size_t>(length));
}

template <class Subject>
void checkLengthWidth(std::uint16_t width, std::uint16_t type, std::size_t offset, const Subject& subject) {
    if ((type & packet::kVaryingFlag) && !packet::isLengthWidth(width)) {
        malformed(subject() + " has a varying value whose length is " + std::to_string(width) +
                  " bytes (offset " + std::to_string(offset) + "); it must be 1, 2 or 4");
    }
}

template <class Subject>
PacketProperty readProperty(PacketReader& in, const Subject& subject) {
    PacketProperty property;
    const std::uint8_t nameLength = *in.take(1, [&] { return Where{subject(), " for its name length"}; });
    const std::uint8_t* name = in.take(nameLength, [&] { return Where{subject(), " for its name"}; });
    property.name.assign(name, name + nameLength);
    const std::size_t wordsOffset = in.offset();
    const std::uint8_t* words = in.take(4, [&] { return Where{subject(), " for its width and type"}; });
    property.width = decodeFixed16(words);
    property.type = decodeFixed16(words + 2);
    checkLengthWidth(property.width, property.type, wordsOffset, subject);
    property.value =
        readValue(in, property.width, property.type, subject, [] { return std::string("its value"); });
    return property;
}

template <class Subject>
std::vector<PacketProperty> readProperties(PacketReader& in, std::uint16_t count, const Subject& owner) {
    std::vector<PacketProperty> properties;
    for (std::uint16_t index = 0; index < count; ++index) {
        properties.push_back(readProperty(in, [&] { return "property " + ordinal(index, count) + owner(); }));
    }
    return properties;
}

PacketColumn readColumn(PacketReader& in, std::size_t index, std::size_t count) {
    const auto subject = [&] { return "column " + ordinal(index, count); };
    PacketColumn column;
    const std::uint8_t nameLength = *in.take(1, [&] { return Where{subject(), " for its name length"}; });
    const std::uint8_t* name = in.take(nameLength, [&] { return Where{subject(), " for its name"}; });
    column.name.assign(name, name + nameLength);
    const std::size_t wordsOffset = in.offset();
    const std::uint8_t* words = in.take(8, [&] {
        return Where{subject(), " for its width, type, attributes and property count"};
    });
    column.width = decodeFixed16(words);
    column.type = decodeFixed16(words + 2);
    column.attributes = decodeFixed16(words + 4);
    const std::uint16_t propertyCount = decodeFixed16(words + 6);
    checkLengthWidth(column.width, column.type, wordsOffset,
                     [&] { return subject() + " ('" + column.name + "')"; });
    column.properties = readProperties(in, propertyCount, [&] { return " of " + subject(); });
    return column;
}

void readRecords(PacketReader& in, const std::vector<PacketColumn>& columns, std::uint32_t count,
                 std::vector<PacketRecord>& records) {
    const std::size_t columnCount = columns.size();
    const std::size_t nullBytes = (columnCount + 7) / 8;
    const std::size_t smallestRecord = 1 + nullBytes;
    if (std::uint64_t{count} * smallestRecord > in.remaining()) {
        throw base::EDBClient("Data packet is truncated: " + std::to_string(count) + " records need at least " +
                              std::to_string(std::uint64_t{count} * smallestRecord) + " bytes at offset " +
                              std::to_string(in.offset()) + ", " + std::to_string(in.remaining()) +
                              " remain");
    }
    if (count > static_cast<std::uint32_t>(INT_MAX)) {
        malformed(std::to_string(count) + " records are more than a table can hold");
    }

    const std::uint8_t lastByteSpareBits =
        columnCount % 8 == 0 ? 0 : static_cast<std::uint8_t>(0xFF << (columnCount % 8));
    for (std::uint32_t index = 0; index < count; ++index) {
        const auto subject = [&] { return "record " + ordinal(index, count); };
        const std::size_t recordOffset = in.offset();
        const std::uint8_t* head = in.take(smallestRecord, [&] { return Where{subject(), ""}; });
        if (head[0] != packet::kStoredRecord) {
            malformed(subject() + " has status byte " + std::to_string(head[0]) + " at offset " +
                      std::to_string(recordOffset) + "; only 0 is known");
        }
        const std::uint8_t* nullBits = head + 1;
        if (nullBytes > 0 && (nullBits[nullBytes - 1] & lastByteSpareBits) != 0) {
            const std::uint8_t spare = nullBits[nullBytes - 1] & lastByteSpareBits;
            int bit = 0;
            while (((spare >> bit) & 1) == 0) ++bit;
            malformed(subject() + " marks column " + std::to_string((nullBytes - 1) * 8 + bit + 1) +
                      " as null at offset " + std::to_string(recordOffset + nullBytes) + ", but the packet has " +
                      std::to_string(columnCount) + " columns");
        }
        PacketRecord record;
        record.values.resize(columnCount);
        for (std::size_t column = 0; column < columnCount; ++column) {
            if ((nullBits[column / 8] >> (column % 8)) & 1) continue;
            const PacketColumn& descriptor = columns[column];
            record.values[column].bytes = readValue(in, descriptor.width, descriptor.type, subject,
                                                    [&] { return "column '" + descriptor.name + "'"; });
            record.values[column].null = false;
        }
        records.push_back(std::move(record));
    }
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (i > 0) text += ' ';
        text += digits;
    }
    return text;
}

}  // namespace

DataPacket readDataPacket(const SharedBytes& bytes) {
    PacketReader in(bytes);
    const std::uint8_t* header = in.take(packet::kHeaderLength, [] { return Where{"the header", ""}; });
    if (!std::equal(header, header + 4, packet::kSignature)) {
        throw base::EDBClient("Not a data packet: the signature at offset 0 is " + hexBytes(header, 4) +
                              ", not " + hexBytes(packet::kSignature, 4));
    }
    const std::uint32_t headerLength = decodeFixed32(header + 8);
    if (headerLength != packet::kHeaderLength) {
        malformed("the header length at offset 8 is " + std::to_string(headerLength) + ", not 24");
    }
    const std::uint16_t columnCount = decodeFixed16(header + 12);
    const std::uint32_t recordCount = decodeFixed32(header + 14);
    const std::uint16_t recordsOffset = decodeFixed16(header + 22);

    DataPacket result;
    for (std::size_t index = 0; index < columnCount; ++index) {
        result.layout.columns.push_back(readColumn(in, index, columnCount));
    }
    const std::uint16_t tablePropertyCount = decodeFixed16(
        in.take(2, [] { return Where{"the table property count", ""}; }));
    result.layout.tableProperties =
        readProperties(in, tablePropertyCount, [] { return std::string(" of the table"); });

    if (in.offset() != recordsOffset) {
        malformed("the records begin at offset " + std::to_string(in.offset()) +
                  ", but the header (offset 22) says " + std::to_string(recordsOffset));
    }
    readRecords(in, result.layout.columns, recordCount, result.records);
    if (in.remaining() != 0) {
        malformed(std::to_string(in.remaining()) + (in.remaining() == 1 ? " byte follows" : " bytes follow") +
                  " the last record at offset " + std::to_string(in.offset()));
    }
    return result;
}

}  // namespace catalogue
