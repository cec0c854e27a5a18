#pragma once

// The data packet: a whole table in binary form. The grammar and the rules that the reader enforces
// are at the top of DataPacketReader.cpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/DataPacketSink.h"
#include "catalogue/SharedBytes.h"

namespace catalogue {

class HeldFile;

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

// One column's value in a record, its bytes as the packet holds them (a text keeps its zero byte):
// in memory, or, for a large value of a record in a held file, where they lie there.
struct FieldValue {
    FieldValue() = default;
    FieldValue(SharedBytes inMemory, bool isNull) : bytes(std::move(inMemory)), null(isNull) {}
    FieldValue(std::shared_ptr<const HeldFile> file, std::uint64_t offset, std::uint64_t size)
        : null(false), held(std::move(file)), heldOffset(offset), heldSize(size) {}

    SharedBytes bytes;
    bool null = true;
    std::shared_ptr<const HeldFile> held;  // set: the bytes are `heldSize` bytes at `heldOffset` of it
    std::uint64_t heldOffset = 0;
    std::uint64_t heldSize = 0;

    std::uint64_t size() const { return held ? heldSize : bytes.size(); }
    // The bytes in memory, read from the held file (through its cache) when they are not there.
    SharedBytes load() const;
};

// Values of at most this many bytes are read with their record from a held file; larger ones (the
// pictures) only when they are asked for.
inline constexpr std::uint64_t kValueReadWithRecord = 4096;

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

// Where a packet's bytes come from, in order, for the reader's one pass over them: a packet held in
// memory, or a file read record by record through one reused buffer.
class PacketInput {
public:
    virtual ~PacketInput() = default;
    // The packet's length; the reader checks every length it reads against what remains of it.
    virtual std::uint64_t size() const = 0;
    // Reads the next `count` bytes (no more than remain) and returns their index in bytes(). An index
    // stays valid until the next startRecord().
    virtual std::size_t take(std::size_t count) = 0;
    // Passes over the next `count` bytes (no more than remain).
    virtual void skip(std::uint64_t count) = 0;
    virtual const std::uint8_t* bytes() const = 0;
    // A new record begins: what was taken before it is no longer needed.
    virtual void startRecord() {}
    // The `count` bytes at `index` of bytes() as a value that stays valid however long it is kept:
    // a copy, unless the input can share their storage.
    virtual SharedBytes share(std::size_t index, std::size_t count) const {
        return SharedBytes(std::vector<std::uint8_t>(bytes() + index, bytes() + index + count));
    }
};

// A packet held whole in memory; taking bytes copies nothing.
class MemoryInput final : public PacketInput {
public:
    explicit MemoryInput(SharedBytes packet) : packet_(std::move(packet)) {}
    std::uint64_t size() const override { return packet_.size(); }
    std::size_t take(std::size_t count) override { return std::exchange(position_, position_ + count); }
    void skip(std::uint64_t count) override { position_ += static_cast<std::size_t>(count); }
    const std::uint8_t* bytes() const override { return packet_.data(); }
    SharedBytes share(std::size_t index, std::size_t count) const override { return packet_.slice(index, count); }

private:
    SharedBytes packet_;
    std::size_t position_ = 0;
};

// A value of the record that PacketPass::nextRecord() read last.
struct PassValue {
    bool null = true;
    std::uint64_t size = 0;    // the whole value's length
    std::size_t index = 0;     // where its bytes start in PacketInput::bytes()
    std::size_t kept = 0;      // how many of them were read; the rest were passed over
    std::uint64_t offset = 0;  // where the value's bytes start in the packet
};

// The one reader of data packets: a single pass that reads and checks the header, the column
// descriptors and the table properties, then the records one at a time. It holds nothing of a record
// once the next is read, so its memory does not grow with the packet. A packet that breaks any rule
// raises base::EDBClient saying what is wrong and at which offset.
class PacketPass {
public:
    // Reads everything before the records; `input` must outlive the pass.
    explicit PacketPass(PacketInput& input);

    PacketLayout& layout() { return layout_; }
    std::uint32_t recordCount() const { return recordCount_; }

    // Reads and checks the next record; false once every record is read and nothing follows the last.
    // With `values`, fills in one entry per column, reading the values of columns other than text
    // only up to `keepAtMost` bytes and passing over the rest.
    bool nextRecord(std::vector<PassValue>* values = nullptr, std::uint64_t keepAtMost = UINT64_MAX);
    // Where the record that nextRecord() read last begins in the packet.
    std::uint64_t recordStart() const { return recordStart_; }

private:
    PacketInput& input_;
    std::uint64_t offset_ = 0;
    PacketLayout layout_;
    std::uint32_t recordCount_ = 0;
    std::uint32_t recordIndex_ = 0;
    std::uint64_t recordStart_ = 0;
};

// The values of the record at `offset` of `packet`, which a PacketPass has read and checked: all of
// them into `values`, or the one of `column`.
void recordValuesAt(const SharedBytes& packet, std::uint64_t offset, const std::vector<PacketColumn>& columns,
                    std::vector<FieldValue>& values);
FieldValue recordValueAt(const SharedBytes& packet, std::uint64_t offset, const std::vector<PacketColumn>& columns,
                         std::size_t column);
// The length of that record.
std::uint64_t recordSizeAt(const SharedBytes& packet, std::uint64_t offset, const std::vector<PacketColumn>& columns);

// The same for a record of a held file, the one a PacketPass read at `offset`: values of at most
// kValueReadWithRecord bytes (and every text) in memory, larger ones as places in `file`. Reads only
// the record's head and lengths (and its small values); EReadError when the file has changed.
void recordValuesAt(const std::shared_ptr<const HeldFile>& file, std::uint64_t offset,
                    const std::vector<PacketColumn>& columns, std::vector<FieldValue>& values);
FieldValue recordValueAt(const std::shared_ptr<const HeldFile>& file, std::uint64_t offset,
                         const std::vector<PacketColumn>& columns, std::size_t column);
std::uint64_t recordSizeAt(const HeldFile& file, std::uint64_t offset, const std::vector<PacketColumn>& columns);

// Raises the reader's error unless `header` (at least its first 4 bytes) starts like a data packet.
void checkPacketSignature(std::span<const std::uint8_t> header);

// Everything before the records can lie only in a packet's first 65535 bytes: the header's 16-bit
// offset of the records bounds it.
inline constexpr std::size_t kPacketDescriptionsLimit = 0xFFFF;
// The header, column descriptors and table properties of a packet of `packetSize` bytes, read and
// checked as PacketPass does from `start`, its first kPacketDescriptionsLimit bytes (all of them when
// it is shorter), so that a packet can be refused before the rest of it is read.
PacketLayout readPacketLayout(std::span<const std::uint8_t> start, std::uint64_t packetSize);

// Reads a whole packet at once, every value of every record: for small packets only (tests, the
// writer's checks). Every value is a slice of `bytes`, which it keeps alive.
DataPacket readDataPacket(const SharedBytes& bytes);

// Writes `layout` and `records` as one packet into `sink`: small items are gathered, large values are
// handed to the sink as they are. Raises base::EDBClient when the table cannot be written as a packet
// (a header area over 65535 bytes, more columns or records than the header can count, a value that
// its column cannot hold); the sink's errors pass through. The sink may have received part of the
// packet by then.
void writeDataPacket(const PacketLayout& layout, std::span<const PacketRecord> records, DataPacketSink& sink);
// A record as the writer takes it: the bytes of its encoding, as a pass over a packet of the same
// layout has read and checked them, in memory (`encoded`, found at `sourceOffset` of the packet
// `source`) or in a held file (`heldLength` bytes at `sourceOffset` of `held`); or else its values.
struct RecordToWrite {
    std::span<const std::uint8_t> encoded;
    const std::vector<FieldValue>* values = nullptr;
    const HeldFile* held = nullptr;
    std::uint64_t heldLength = 0;
    const void* source = nullptr;
    std::uint64_t sourceOffset = 0;
};
// Where a write put what, so that a table can point into the written file afterwards.
struct WrittenPlaces {
    // Encoded records and values of held files copied whole: `length` bytes from `from` of `source`
    // (a HeldFile, or a packet's first byte in memory) now start at `to`.
    struct Range {
        const void* source;
        std::uint64_t from;
        std::uint64_t length;
        std::uint64_t to;
    };
    std::vector<Range> ranges;
    // Values of more than kValueReadWithRecord bytes written from memory: their first byte, size, new place.
    struct Value {
        const std::uint8_t* data;
        std::uint64_t size;
        std::uint64_t to;
    };
    std::vector<Value> values;
};
// The same for `recordCount` records that `record(index)` gives one after the other. With `places`,
// says where the copied records and the large values went.
void writeDataPacket(const PacketLayout& layout, std::size_t recordCount,
                     const std::function<RecordToWrite(std::size_t)>& record, DataPacketSink& sink,
                     WrittenPlaces* places = nullptr);

// Raises base::EDBClient unless `value` is one that `column` can hold in a packet.
void checkValue(const PacketColumn& column, const FieldValue& value);
// True when the bytes can be a value of `width` and `type`.
bool valueFits(std::uint16_t width, std::uint16_t type, std::span<const std::uint8_t> bytes);
// Raises base::EDBClient, saying why, unless valueFits(); `what` names the value's owner.
void checkBytes(const std::string& what, std::uint16_t width, std::uint16_t type, std::span<const std::uint8_t> bytes);

// The text of a text property (its bytes up to the zero byte); empty for other types.
std::string propertyText(const PacketProperty& property);

// The column's kind name ("Blob", "String", "LargeInt", ...; "Unknown" for anything else).
std::string columnKindName(const PacketColumn& column);

}  // namespace catalogue
