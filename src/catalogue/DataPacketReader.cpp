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
// anything, and never trusts a count for an allocation. Everything before the records must lie before
// the offset that the header gives for them, so that the descriptions cost at most 64 KiB to read.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "DataPacket.h"
#include "HeldFile.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"

namespace catalogue {
namespace {

using base::decodeFixed;
using base::decodeFixed16;
using base::decodeFixed32;

// What a piece of the packet belongs to, for messages: "record 3 of 5" and " for column 'Name'".
struct Where {
    std::string subject;
    std::string item;
};

[[noreturn]] void malformed(const std::string& text) { throw base::EDBClient("Data packet is malformed: " + text); }

std::string ordinal(std::size_t index, std::size_t count) {
    return std::to_string(index + 1) + " of " + std::to_string(count);
}

// Takes the pass's bytes in order, each piece checked against what remains and, before the records,
// against the offset where the records begin.
class Cursor {
public:
    Cursor(PacketInput& input, std::uint64_t& offset, std::uint64_t limit)
        : input_(input), offset_(offset), limit_(limit) {}

    std::uint64_t offset() const { return offset_; }
    std::uint64_t remaining() const { return input_.size() - offset_; }
    const std::uint8_t* bytes() const { return input_.bytes(); }
    PacketInput& input() { return input_; }

    // The next `count` bytes, as an index into bytes(); `where()` is only called to describe a fault.
    template <class Describe>
    std::size_t take(std::uint64_t count, const Describe& where) {
        require(count, where);
        offset_ += count;
        return input_.take(static_cast<std::size_t>(count));
    }

    // The same as a pointer, valid until the next take.
    template <class Describe>
    const std::uint8_t* takeBytes(std::uint64_t count, const Describe& where) {
        const std::size_t index = take(count, where);
        return input_.bytes() + index;
    }

    template <class Describe>
    void require(std::uint64_t count, const Describe& where) const {
        if (count > remaining()) {
            const Where piece = where();
            throw base::EDBClient("Data packet is truncated: " + piece.subject + " needs " + std::to_string(count) +
                                  " bytes" + piece.item + " at offset " + std::to_string(offset_) + ", " +
                                  std::to_string(remaining()) + " remain");
        }
        if (count > limit_ - offset_) {
            const Where piece = where();
            malformed(piece.subject + " needs " + std::to_string(count) + " bytes" + piece.item + " at offset " +
                      std::to_string(offset_) + ", past offset " + std::to_string(limit_) +
                      " where the header (offset 22) says the records begin");
        }
    }

    // Passes over `count` bytes that require() has allowed.
    void pass(std::uint64_t count) {
        offset_ += count;
        input_.skip(count);
    }

private:
    PacketInput& input_;
    std::uint64_t& offset_;
    std::uint64_t limit_;
};

// A property's value of `width` and `type`; `subject()` names its owner and `item()` the value within it,
// both only for messages.
template <class Subject, class Item>
SharedBytes readValue(Cursor& in, std::uint16_t width, std::uint16_t type, const Subject& subject, const Item& item) {
    std::uint64_t length = width;
    if (type & packet::kVaryingFlag) {
        const std::size_t lengthBytes = in.take(width, [&] {
            return Where{subject(), " for the length of " + item()};
        });
        length = decodeFixed(in.bytes() + lengthBytes, width);
    }
    const std::uint64_t valueOffset = in.offset();
    const std::size_t value = in.take(length, [&] { return Where{subject(), " for " + item()}; });
    if ((type & packet::kTypeCodeMask) == packet::kText && (type & packet::kVaryingFlag) &&
        (length == 0 || in.bytes()[value + length - 1] != 0)) {
        malformed(subject() + ": the text of " + item() + " at offset " + std::to_string(valueOffset) +
                  " does not end in a zero byte");
    }
    // A copy: the descriptions are small, and must not keep a whole loaded packet alive.
    const std::uint8_t* start = in.bytes() + value;
    return SharedBytes(std::vector<std::uint8_t>(start, start + length));
}

template <class Subject>
void checkLengthWidth(std::uint16_t width, std::uint16_t type, std::uint64_t offset, const Subject& subject) {
    if ((type & packet::kVaryingFlag) && !packet::isLengthWidth(width)) {
        malformed(subject() + " has a varying value whose length is " + std::to_string(width) + " bytes (offset " +
                  std::to_string(offset) + "); it must be 1, 2 or 4");
    }
}

template <class Subject>
std::string readName(Cursor& in, const Subject& subject) {
    const std::uint8_t nameLength = *in.takeBytes(1, [&] { return Where{subject(), " for its name length"}; });
    const std::size_t name = in.take(nameLength, [&] { return Where{subject(), " for its name"}; });
    return std::string(in.bytes() + name, in.bytes() + name + nameLength);
}

template <class Subject>
PacketProperty readProperty(Cursor& in, const Subject& subject) {
    PacketProperty property;
    property.name = readName(in, subject);
    const std::uint64_t wordsOffset = in.offset();
    const std::uint8_t* words = in.takeBytes(4, [&] { return Where{subject(), " for its width and type"}; });
    property.width = decodeFixed16(words);
    property.type = decodeFixed16(words + 2);
    checkLengthWidth(property.width, property.type, wordsOffset, subject);
    property.value = readValue(in, property.width, property.type, subject, [] { return std::string("its value"); });
    return property;
}

template <class Subject>
std::vector<PacketProperty> readProperties(Cursor& in, std::uint16_t count, const Subject& owner) {
    std::vector<PacketProperty> properties;
    for (std::uint16_t index = 0; index < count; ++index) {
        properties.push_back(readProperty(in, [&] { return "property " + ordinal(index, count) + owner(); }));
    }
    return properties;
}

PacketColumn readColumn(Cursor& in, std::size_t index, std::size_t count) {
    const auto subject = [&] { return "column " + ordinal(index, count); };
    PacketColumn column;
    column.name = readName(in, subject);
    const std::uint64_t wordsOffset = in.offset();
    const std::uint8_t* words = in.takeBytes(8, [&] {
        return Where{subject(), " for its width, type, attributes and property count"};
    });
    column.width = decodeFixed16(words);
    column.type = decodeFixed16(words + 2);
    column.attributes = decodeFixed16(words + 4);
    const std::uint16_t propertyCount = decodeFixed16(words + 6);
    checkLengthWidth(column.width, column.type, wordsOffset, [&] { return subject() + " ('" + column.name + "')"; });
    column.properties = readProperties(in, propertyCount, [&] { return " of " + subject(); });
    return column;
}

// Reads one record, calling onValue(column, PassValue) for each column in order. The values of
// columns other than text are read up to `keepAtMost` bytes; the rest is passed over.
template <class Subject, class OnValue>
void readRecord(Cursor& in, const std::vector<PacketColumn>& columns, const Subject& subject, std::uint64_t keepAtMost,
                OnValue&& onValue) {
    const std::size_t columnCount = columns.size();
    const std::size_t nullBytes = (columnCount + 7) / 8;
    const std::uint64_t recordOffset = in.offset();
    const std::uint8_t* head = in.takeBytes(1 + nullBytes, [&] { return Where{subject(), ""}; });
    if (head[0] != packet::kStoredRecord) {
        malformed(subject() + " has status byte " + std::to_string(head[0]) + " at offset " +
                  std::to_string(recordOffset) + "; only 0 is known");
    }
    const std::uint8_t* nullBits = head + 1;
    const std::uint8_t lastByteSpareBits =
        columnCount % 8 == 0 ? 0 : static_cast<std::uint8_t>(0xFF << (columnCount % 8));
    if (nullBytes > 0 && (nullBits[nullBytes - 1] & lastByteSpareBits) != 0) {
        const std::uint8_t spare = nullBits[nullBytes - 1] & lastByteSpareBits;
        int bit = 0;
        while (((spare >> bit) & 1) == 0) ++bit;
        malformed(subject() + " marks column " + std::to_string((nullBytes - 1) * 8 + bit + 1) + " as null at offset " +
                  std::to_string(recordOffset + nullBytes) + ", but the packet has " + std::to_string(columnCount) +
                  " columns");
    }
    // The null bits are copied: taking the values may move what the input holds.
    std::uint8_t nullByte = 0;
    const std::size_t nullBitsIndex = static_cast<std::size_t>(nullBits - in.bytes());
    for (std::size_t column = 0; column < columnCount; ++column) {
        if (column % 8 == 0) nullByte = in.bytes()[nullBitsIndex + column / 8];
        if ((nullByte >> (column % 8)) & 1) {
            onValue(column, PassValue{});
            continue;
        }
        const PacketColumn& descriptor = columns[column];
        const auto item = [&] { return "column '" + descriptor.name + "'"; };
        std::uint64_t length = descriptor.width;
        if (descriptor.varying()) {
            const std::size_t lengthBytes = in.take(descriptor.width, [&] {
                return Where{subject(), " for the length of " + item()};
            });
            length = decodeFixed(in.bytes() + lengthBytes, descriptor.width);
        }
        const std::uint64_t valueOffset = in.offset();
        const auto where = [&] { return Where{subject(), " for " + item()}; };
        in.require(length, where);
        const bool text = descriptor.typeCode() == packet::kText;
        const std::uint64_t kept = text ? length : std::min(length, keepAtMost);
        const std::size_t value = in.take(kept, where);
        in.pass(length - kept);
        if (text && descriptor.varying() && (length == 0 || in.bytes()[value + length - 1] != 0)) {
            malformed(subject() + ": the text of " + item() + " at offset " + std::to_string(valueOffset) +
                      " does not end in a zero byte");
        }
        onValue(column, PassValue{false, length, value, static_cast<std::size_t>(kept), valueOffset});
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

// Walks a record that a pass has checked before, to reach its values again.
template <class Input, class OnValue>
std::uint64_t walkCheckedRecord(Input& input, std::uint64_t offset, const std::vector<PacketColumn>& columns,
                                std::uint64_t keepAtMost, OnValue&& onValue) {
    std::uint64_t position = offset;
    Cursor in(input, position, UINT64_MAX);
    readRecord(
        in, columns, [] { return std::string("a stored record"); }, keepAtMost,
        [&](std::size_t column, const PassValue& value) { return onValue(column, value, input); });
    return position - offset;
}

template <class OnValue>
std::uint64_t walkCheckedRecord(const SharedBytes& packet, std::uint64_t offset,
                                const std::vector<PacketColumn>& columns, OnValue&& onValue) {
    MemoryInput input(packet);
    input.skip(offset);
    return walkCheckedRecord(input, offset, columns, UINT64_MAX, onValue);
}

// A record of a held file, read from `offset` on: small pieces come out of one read of the record's
// start, the rest with a read of their own; what is passed over is not read.
class HeldRecordInput final : public PacketInput {
public:
    HeldRecordInput(const HeldFile& file, std::uint64_t offset) : file_(file), position_(offset) {}

    std::uint64_t size() const override { return file_.size(); }
    std::size_t take(std::size_t count) override {
        const std::size_t index = taken_.size();
        taken_.resize(index + count);
        std::uint8_t* out = taken_.data() + index;
        if (position_ < windowStart_ || position_ + count > windowStart_ + window_.size()) {
            if (count >= kWindow) {
                file_.readAt(position_, {out, count});
                position_ += count;
                return index;
            }
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, file_.size() - position_)));
            windowStart_ = position_;
            file_.readHead(windowStart_, window_);
        }
        std::copy_n(window_.data() + (position_ - windowStart_), count, out);
        position_ += count;
        return index;
    }
    void skip(std::uint64_t count) override { position_ += count; }
    const std::uint8_t* bytes() const override { return taken_.data(); }

private:
    static constexpr std::size_t kWindow = HeldFile::kHeadBytes;

    const HeldFile& file_;
    std::uint64_t position_;
    std::vector<std::uint8_t> taken_;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
};

FieldValue heldValue(const std::shared_ptr<const HeldFile>& file, const PassValue& value,
                     const HeldRecordInput& input) {
    if (value.null) return {};
    if (value.kept == value.size) {
        const std::uint8_t* start = input.bytes() + value.index;
        return FieldValue{SharedBytes(std::vector<std::uint8_t>(start, start + value.kept)), false};
    }
    return FieldValue{file, value.offset, value.size};
}

}  // namespace

void checkPacketSignature(std::span<const std::uint8_t> header) {
    if (header.size() >= 4 && !std::equal(header.begin(), header.begin() + 4, packet::kSignature)) {
        throw base::EDBClient("Not a data packet: the signature at offset 0 is " + hexBytes(header.data(), 4) +
                              ", not " + hexBytes(packet::kSignature, 4));
    }
}

PacketPass::PacketPass(PacketInput& input) : input_(input) {
    Cursor start(input_, offset_, UINT64_MAX);
    const std::uint8_t* header = start.takeBytes(packet::kHeaderLength, [] { return Where{"the header", ""}; });
    checkPacketSignature({header, packet::kHeaderLength});
    const std::uint32_t headerLength = decodeFixed32(header + 8);
    if (headerLength != packet::kHeaderLength) {
        malformed("the header length at offset 8 is " + std::to_string(headerLength) + ", not 24");
    }
    const std::uint16_t columnCount = decodeFixed16(header + 12);
    recordCount_ = decodeFixed32(header + 14);
    const std::uint16_t recordsOffset = decodeFixed16(header + 22);

    // The header and the table property count come before any record.
    if (recordsOffset < packet::kHeaderLength + 2) {
        malformed("the header (offset 22) says the records begin at offset " + std::to_string(recordsOffset) +
                  ", before the descriptions end");
    }
    Cursor in(input_, offset_, recordsOffset);
    for (std::size_t index = 0; index < columnCount; ++index) {
        layout_.columns.push_back(readColumn(in, index, columnCount));
    }
    const std::uint16_t tablePropertyCount = decodeFixed16(in.takeBytes(2, [] {
        return Where{"the table property count", ""};
    }));
    layout_.tableProperties = readProperties(in, tablePropertyCount, [] { return std::string(" of the table"); });

    if (in.offset() != recordsOffset) {
        malformed("the records begin at offset " + std::to_string(in.offset()) + ", but the header (offset 22) says " +
                  std::to_string(recordsOffset));
    }
    const std::uint64_t smallestRecord = 1 + (layout_.columns.size() + 7) / 8;
    if (std::uint64_t{recordCount_} * smallestRecord > in.remaining()) {
        throw base::EDBClient("Data packet is truncated: " + std::to_string(recordCount_) + " records need at least " +
                              std::to_string(std::uint64_t{recordCount_} * smallestRecord) + " bytes at offset " +
                              std::to_string(in.offset()) + ", " + std::to_string(in.remaining()) + " remain");
    }
    if (recordCount_ > static_cast<std::uint32_t>(INT_MAX)) {
        malformed(std::to_string(recordCount_) + " records are more than a table can hold");
    }
    recordStart_ = offset_;
}

bool PacketPass::nextRecord(std::vector<PassValue>* values, std::uint64_t keepAtMost) {
    Cursor in(input_, offset_, UINT64_MAX);
    if (recordIndex_ == recordCount_) {
        if (in.remaining() != 0) {
            malformed(std::to_string(in.remaining()) + (in.remaining() == 1 ? " byte follows" : " bytes follow") +
                      " the last record at offset " + std::to_string(in.offset()));
        }
        return false;
    }
    const std::uint32_t index = recordIndex_++;
    input_.startRecord();
    recordStart_ = offset_;
    if (values != nullptr) values->resize(layout_.columns.size());
    readRecord(
        in, layout_.columns, [&] { return "record " + ordinal(index, recordCount_); }, keepAtMost,
        [&](std::size_t column, const PassValue& value) {
            if (values != nullptr) (*values)[column] = value;
        });
    return true;
}

namespace {

// The start of a packet standing for the whole of it, whose records it has not read.
class PacketStartInput final : public PacketInput {
public:
    PacketStartInput(std::span<const std::uint8_t> start, std::uint64_t packetSize)
        : start_(start), packetSize_(packetSize) {}
    std::uint64_t size() const override { return packetSize_; }
    std::size_t take(std::size_t count) override {
        if (count > start_.size() - position_) throw std::logic_error("a packet's start read past its end");
        return std::exchange(position_, position_ + count);
    }
    void skip(std::uint64_t count) override { take(static_cast<std::size_t>(count)); }
    const std::uint8_t* bytes() const override { return start_.data(); }

private:
    std::span<const std::uint8_t> start_;
    std::uint64_t packetSize_;
    std::size_t position_ = 0;
};

}  // namespace

PacketLayout readPacketLayout(std::span<const std::uint8_t> start, std::uint64_t packetSize) {
    PacketStartInput input(start.first(static_cast<std::size_t>(std::min<std::uint64_t>(start.size(), packetSize))),
                           packetSize);
    return std::move(PacketPass(input).layout());
}

void recordValuesAt(const SharedBytes& packet, std::uint64_t offset, const std::vector<PacketColumn>& columns,
                    std::vector<FieldValue>& values) {
    values.assign(columns.size(), FieldValue{});
    walkCheckedRecord(packet, offset, columns, [&](std::size_t column, const PassValue& value, MemoryInput&) {
        if (!value.null) values[column] = FieldValue{packet.slice(value.index, value.kept), false};
    });
}

FieldValue recordValueAt(const SharedBytes& packet, std::uint64_t offset, const std::vector<PacketColumn>& columns,
                         std::size_t column) {
    FieldValue result;
    walkCheckedRecord(packet, offset, columns, [&](std::size_t at, const PassValue& value, MemoryInput&) {
        if (at == column && !value.null) result = FieldValue{packet.slice(value.index, value.kept), false};
    });
    return result;
}

std::uint64_t recordSizeAt(const SharedBytes& packet, std::uint64_t offset, const std::vector<PacketColumn>& columns) {
    return walkCheckedRecord(packet, offset, columns, [](std::size_t, const PassValue&, MemoryInput&) {});
}

void recordValuesAt(const std::shared_ptr<const HeldFile>& file, std::uint64_t offset,
                    const std::vector<PacketColumn>& columns, std::vector<FieldValue>& values) {
    values.assign(columns.size(), FieldValue{});
    HeldRecordInput input(*file, offset);
    walkCheckedRecord(input, offset, columns, kValueReadWithRecord,
                      [&](std::size_t column, const PassValue& value, const HeldRecordInput& from) {
                          values[column] = heldValue(file, value, from);
                      });
}

FieldValue recordValueAt(const std::shared_ptr<const HeldFile>& file, std::uint64_t offset,
                         const std::vector<PacketColumn>& columns, std::size_t column) {
    FieldValue result;
    HeldRecordInput input(*file, offset);
    // Values before the one asked for are passed over unread, texts apart.
    walkCheckedRecord(input, offset, columns, 0, [&](std::size_t at, const PassValue& value, HeldRecordInput& from) {
        if (at == column) result = heldValue(file, value, from);
    });
    if (result.held && result.heldSize <= kValueReadWithRecord) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(result.heldSize));
        // Small enough to be kept for the next time: a size that the grid shows on every repaint.
        file->readHead(result.heldOffset, bytes);
        result = FieldValue{SharedBytes(std::move(bytes)), false};
    }
    return result;
}

std::uint64_t recordSizeAt(const HeldFile& file, std::uint64_t offset, const std::vector<PacketColumn>& columns) {
    HeldRecordInput input(file, offset);
    return walkCheckedRecord(input, offset, columns, 0, [](std::size_t, const PassValue&, HeldRecordInput&) {});
}

DataPacket readDataPacket(const SharedBytes& bytes) {
    MemoryInput input(bytes);
    PacketPass pass(input);
    DataPacket result;
    result.layout = pass.layout();
    while (pass.nextRecord()) {
        PacketRecord record;
        recordValuesAt(bytes, pass.recordStart(), result.layout.columns, record.values);
        result.records.push_back(std::move(record));
    }
    return result;
}

}  // namespace catalogue
