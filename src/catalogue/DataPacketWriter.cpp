// Writes the form that DataPacketReader.cpp describes.

#include <algorithm>
#include <vector>

#include "DataPacket.h"
#include "HeldFile.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "catalogue/DataPacketSink.h"

namespace catalogue {

namespace {

// Gathers the small items (descriptors, lengths, null bitmaps, short values) into few writes and
// hands large values to the sink as they are, so that no picture is copied on its way out.
class GatheringSink {
public:
    // The full capacity is reserved once. put() empties the buffer before it would pass
    // kBufferSize, so gathering does not reallocate.
    explicit GatheringSink(DataPacketSink& sink) : sink_(sink) { buffer_.reserve(kBufferSize); }

    void put(std::span<const std::uint8_t> bytes) {
        // Counted as soon as bytes are accepted, whether they are sent, gathered or part of a
        // waiting copy, so position() is an offset in the finished packet and not in what the sink
        // has received.
        position_ += bytes.size();
        // A waiting copy was asked for before these bytes, so it has to reach the sink first.
        flushCopy();
        if (bytes.size() >= kDirectSize) {
            // The gathered bytes precede this value in the packet; sending the value first would
            // swap them.
            flushBuffer();
            sink_.write(bytes);
            return;
        }
        // With 65,000 bytes gathered, an item of 600 would make 65,600, above 65,536, so the
        // 65,000 go out first and the item starts the buffer anew.
        if (buffer_.size() + bytes.size() > kBufferSize) flushBuffer();
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }

    void putByte(std::uint8_t value) { put({&value, 1}); }

    // The width may be at most 8, the size of the local array.
    void putFixed(std::uint64_t value, std::size_t width) {
        std::uint8_t bytes[8];
        base::encodeFixed(bytes, value, width);
        put({bytes, width});
    }

    // `size` bytes of a held file, copied as they are. A copy that continues the one before joins it:
    // the kernel then copies whole runs of records at once, and a file system that shares extents
    // can share the whole blocks among them, which it cannot do record by record.
    void copy(const HeldFile& held, std::uint64_t offset, std::uint64_t size) {
        // After a copy of 200 bytes from offset 1000, one of 300 from offset 1200 of the same file
        // only lengthens the first to 500. The file is remembered by address, so it must stay
        // alive until the copy is flushed.
        position_ += size;
        if (copy_.held == &held && copy_.offset + copy_.size == offset) {
            copy_.size += size;
            return;
        }
        flush();
        copy_ = {&held, offset, size};
    }

    // Has to be called after the last item, because nothing is sent on destruction. The order of
    // the two calls does not matter, as at most one of them has something to send.
    void flush() {
        flushCopy();
        flushBuffer();
    }

    // Bytes put so far.
    std::uint64_t position() const { return position_; }

private:
    // Either a copy waits or gathered bytes do, never both: each sends the other first.
    void flushCopy() {
        if (copy_.held == nullptr) return;
        const PendingCopy pending = copy_;
        // Cleared before the copy runs, so that a copy that throws is not sent a second time by a
        // later flush.
        copy_ = {};
        pending.held->copyTo(sink_, pending.offset, pending.size);
    }

    void flushBuffer() {
        if (buffer_.empty()) return;
        sink_.write(buffer_);
        buffer_.clear();
    }

    struct PendingCopy {
        // Null means that no copy waits.
        const HeldFile* held = nullptr;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    static constexpr std::size_t kBufferSize = 64 * 1024;
    // Smaller than kBufferSize, so whatever is not sent directly fits an emptied buffer.
    static constexpr std::size_t kDirectSize = 4096;

    DataPacketSink& sink_;
    std::vector<std::uint8_t> buffer_;
    PendingCopy copy_;
    std::uint64_t position_ = 0;
};

// Must agree byte for byte with putProperties: one byte for the name's length, the name, two bytes
// each for width and type, the length of a varying value, then the value. A fixed value of 2 bytes
// under a 5-letter name takes 1 + 5 + 4 + 0 + 2 = 12.
std::uint64_t propertySize(const PacketProperty& property) {
    return 1 + property.name.size() + 4 + (property.varying() ? property.width : 0) + property.value.size();
}

// The length of a name is written in a single byte, where 256 would wrap to 0.
void checkName(const std::string& name, const std::string& what) {
    if (name.size() > 255) {
        throw base::EDBClient("The name of " + what + " is " + std::to_string(name.size()) +
                              " bytes long; a data packet allows at most 255");
    }
}

// Checks what the header area will hold and returns its length.
std::uint64_t headerAreaLength(const PacketLayout& layout) {
    // Returns the length of the encoded properties without their two-byte count, which the callers
    // below add themselves.
    const auto checkProperties = [](const std::vector<PacketProperty>& properties, const std::string& owner) {
        if (properties.size() > 0xFFFF) {
            throw base::EDBClient(owner + " has " + std::to_string(properties.size()) +
                                  " properties; a data packet allows at most 65535");
        }
        std::uint64_t length = 0;
        for (const PacketProperty& property : properties) {
            const std::string what = "property '" + property.name + "' of " + owner;
            checkName(property.name, what);
            checkBytes(what, property.width, property.type, property.value.bytes());
            length += propertySize(property);
        }
        return length;
    };

    if (layout.columns.size() > 0xFFFF) {
        throw base::EDBClient("The table has " + std::to_string(layout.columns.size()) +
                              " columns; a data packet allows at most 65535");
    }
    std::uint64_t length = packet::kHeaderLength;
    for (const PacketColumn& column : layout.columns) {
        const std::string what = "column '" + column.name + "'";
        checkName(column.name, what);
        // For a varying column the width is that of the length written before each value, not of
        // the value itself.
        if (column.varying() && !packet::isLengthWidth(column.width)) {
            throw base::EDBClient("The length of a value of " + what + " cannot be " + std::to_string(column.width) +
                                  " bytes long");
        }
        // The 8 bytes are width, type, attributes and property count, two each. A column with a
        // 4-letter name and no properties takes 1 + 4 + 8 = 13.
        length += 1 + column.name.size() + 8 + checkProperties(column.properties, what);
    }
    length += 2 + checkProperties(layout.tableProperties, "the table");
    // The offset of the first record is stored in two bytes, which sets this limit on everything
    // before it.
    if (length > 0xFFFF) {
        throw base::EDBClient("The table's descriptions take " + std::to_string(length) +
                              " bytes; a data packet allows at most 65535 before its records");
    }
    return length;
}

void putValue(GatheringSink& out, std::uint16_t width, std::uint16_t type, const SharedBytes& value) {
    if (type & packet::kVaryingFlag) out.putFixed(value.size(), width);
    out.put(value.bytes());
}

void putProperties(GatheringSink& out, const std::vector<PacketProperty>& properties) {
    for (const PacketProperty& property : properties) {
        // The cast loses nothing, since headerAreaLength has refused names over 255 bytes.
        out.putByte(static_cast<std::uint8_t>(property.name.size()));
        out.put({reinterpret_cast<const std::uint8_t*>(property.name.data()), property.name.size()});
        out.putFixed(property.width, 2);
        out.putFixed(property.type, 2);
        putValue(out, property.width, property.type, property.value);
    }
}

}  // namespace

void writeDataPacket(const PacketLayout& layout, std::span<const PacketRecord> records, DataPacketSink& sink) {
    // Each record is passed on by address as plain values, so the writer below checks and encodes
    // every one of them.
    writeDataPacket(
        layout, records.size(),
        [&](std::size_t index) {
            return RecordToWrite{{}, &records[index].values};
        },
        sink);
}

void writeDataPacket(const PacketLayout& layout, std::size_t recordCount,
                     const std::function<RecordToWrite(std::size_t)>& record, DataPacketSink& sink,
                     WrittenPlaces* places) {
    // Runs before the first byte is put, so a layout that is refused leaves the sink untouched. It
    // also yields the offset that the header must state before the records are known.
    const std::uint64_t recordsOffset = headerAreaLength(layout);
    if (recordCount > 0xFFFFFFFFu) {
        throw base::EDBClient("The table has " + std::to_string(recordCount) +
                              " records; a data packet allows at most 4294967295");
    }
    const std::size_t columnCount = layout.columns.size();

    GatheringSink out(sink);
    out.put(packet::kSignature);
    out.putFixed(packet::kHeaderValueAt4, 4);
    out.putFixed(packet::kHeaderLength, 4);
    out.putFixed(columnCount, 2);
    out.putFixed(recordCount, 4);
    out.putFixed(packet::kHeaderValueAt18, 4);
    out.putFixed(recordsOffset, 2);
    for (const PacketColumn& column : layout.columns) {
        out.putByte(static_cast<std::uint8_t>(column.name.size()));
        out.put({reinterpret_cast<const std::uint8_t*>(column.name.data()), column.name.size()});
        out.putFixed(column.width, 2);
        out.putFixed(column.type, 2);
        out.putFixed(column.attributes, 2);
        out.putFixed(column.properties.size(), 2);
        putProperties(out, column.properties);
    }
    out.putFixed(layout.tableProperties.size(), 2);
    putProperties(out, layout.tableProperties);

    // One bit for each column, rounded up to whole bytes: 10 columns need (10 + 7) / 8 = 2. The
    // vector is reused for all records.
    std::vector<std::uint8_t> nullBits((columnCount + 7) / 8);
    for (std::size_t index = 0; index < recordCount; ++index) {
        // The three forms are tried in the order held file, encoded bytes, values. Memory that the
        // result points to is needed only for this pass of the loop, but a held file must last
        // until the final flush.
        const RecordToWrite next = record(index);
        if (next.held != nullptr) {
            // The position is taken before the copy moves it on, so it is where the record will
            // begin.
            if (places) places->ranges.push_back({next.held, next.sourceOffset, next.heldLength, out.position()});
            out.copy(*next.held, next.sourceOffset, next.heldLength);
            continue;
        }
        if (next.values == nullptr) {
            if (places && next.source)
                places->ranges.push_back({next.source, next.sourceOffset, next.encoded.size(), out.position()});
            out.put(next.encoded);
            continue;
        }
        const std::vector<FieldValue>& values = *next.values;
        // By now part of the packet may have reached the sink, so an exception from here on means
        // an unfinished packet.
        if (values.size() != columnCount) {
            throw base::EDBClient("A record holds " + std::to_string(values.size()) + " values for " +
                                  std::to_string(columnCount) + " columns");
        }
        std::fill(nullBits.begin(), nullBits.end(), std::uint8_t{0});
        // The whole record is checked and its bitmap completed before its first byte is put.
        for (std::size_t column = 0; column < columnCount; ++column) {
            if (values[column].null) {
                // Column 10, for example, sets bit 2 of byte 1.
                nullBits[column / 8] |= static_cast<std::uint8_t>(1u << (column % 8));
            } else {
                checkValue(layout.columns[column], values[column]);
            }
        }
        out.putByte(packet::kStoredRecord);
        out.put(nullBits);
        for (std::size_t column = 0; column < columnCount; ++column) {
            const FieldValue& value = values[column];
            // A null value takes no bytes, not even a length; its bit in the bitmap is all that
            // marks it.
            if (value.null) continue;
            const PacketColumn& descriptor = layout.columns[column];
            if (descriptor.varying()) out.putFixed(value.size(), descriptor.width);
            if (value.held) {
                // Noted after the length has been put, so the place is that of the value's first
                // byte.
                if (places)
                    places->ranges.push_back({value.held.get(), value.heldOffset, value.heldSize, out.position()});
                out.copy(*value.held, value.heldOffset, value.heldSize);
                continue;
            }
            // Shorter values are not noted; DatasetEngine::adopt uses the same limit and leaves
            // them in memory.
            if (places && value.bytes.size() > kValueReadWithRecord)
                places->values.push_back({value.bytes.data(), value.bytes.size(), out.position()});
            out.put(value.bytes.bytes());
        }
    }
    out.flush();
}

}  // namespace catalogue
