/*
 * Keeps a table as a list of 64-bit numbers, one for each record: either the offset of an encoded
 * record in the packet or held file it was read from, or kOwnValues combined with a slot in
 * owned_. Records are decoded when asked for, and an edit works on a separate copy until post()
 * puts the values into a slot and changes the list. Saving can go through a snapshot, which keeps
 * its own list while the engine is edited further. The places noted during that write then let
 * adopt() point the engine at the new file and release the memory or file it used before.
 */
#include "DatasetEngine.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "FileInput.h"
#include "HeldFile.h"
#include "base/AsciiCase.h"
#include "base/Exception.h"

namespace catalogue {
namespace {

// Grows the vector geometrically ahead of a push or insert, so that the step itself cannot fail.
template <class Vector>
void makeRoomForOne(Vector& vector) {
    // The doubling alone would leave a capacity of 0 at 0, hence the minimum of 8.
    if (vector.size() == vector.capacity()) vector.reserve(std::max<std::size_t>(8, 2 * vector.capacity()));
}

// An empty value counts as outside, so compaction neither counts nor moves it.
bool within(const SharedBytes& outer, const SharedBytes& inner) {
    return !inner.empty() && inner.data() >= outer.data() && inner.data() < outer.data() + outer.size();
}

}  // namespace

// One pass checks the packet and notes where each record starts; the values stay encoded in
// packet_.
DatasetEngine::DatasetEngine(const SharedBytes& packet) : packet_(packet) {
    MemoryInput input(packet_);
    PacketPass pass(input);
    // The pass has checked that the bytes can hold this many records.
    records_.reserve(pass.recordCount());
    while (pass.nextRecord()) records_.push_back(pass.recordStart());
    layout_ = std::move(pass.layout());
    // Everything from the first record to the end counts as live at first: 10,000 bytes with the
    // first record at 600 give 9,400. Later edits and deletions subtract the records they replace.
    liveEncodedBytes_ = records_.empty() ? 0 : packet_.size() - records_.front();
}

// Only the layout and the record offsets are kept in memory. The count of live encoded bytes is
// not kept up for a held file, as it serves only to decide when to compact a packet.
DatasetEngine::DatasetEngine(std::shared_ptr<const HeldFile> file) : held_(std::move(file)) {
    // Little read ahead: what follows a record's head is mostly a picture, passed over.
    constexpr std::size_t kReadAhead = 4096;
    FileInput input(held_->file(), held_->size(), kReadAhead);
    PacketPass pass(input);
    records_.reserve(pass.recordCount());
    std::vector<PassValue> values;
    while (pass.nextRecord(&values, 0)) records_.push_back(pass.recordStart());
    layout_ = std::move(pass.layout());
    // The pass read the file from its start to its end: what it checked must be what is there now.
    held_->checkUnchanged();
}

DatasetEngine::DatasetEngine(PacketLayout layout) : layout_(std::move(layout)) {}

// ASCII case is ignored and the first match wins; -1 means that there is none.
int DatasetEngine::findColumn(std::string_view name) const {
    for (std::size_t index = 0; index < layout_.columns.size(); ++index) {
        if (base::equalIgnoringAsciiCase(layout_.columns[index].name, name)) return static_cast<int>(index);
    }
    return -1;
}

// Neither index is checked here, so the caller must pass a record and a column that exist.
FieldValue DatasetEngine::recordValue(int index, int column) const {
    const std::uint64_t record = records_[static_cast<std::size_t>(index)];
    if (ownsValues(record)) return ownValues(record)[static_cast<std::size_t>(column)];
    if (held_) return recordValueAt(held_, record, layout_.columns, static_cast<std::size_t>(column));
    return recordValueAt(packet_, record, layout_.columns, static_cast<std::size_t>(column));
}

std::vector<FieldValue> DatasetEngine::recordValues(int index) const {
    const std::uint64_t record = records_[static_cast<std::size_t>(index)];
    if (ownsValues(record)) return ownValues(record);
    std::vector<FieldValue> values;
    if (held_) {
        recordValuesAt(held_, record, layout_.columns, values);
    } else {
        recordValuesAt(packet_, record, layout_.columns, values);
    }
    return values;
}

// Leaves the engine with exactly one record, which owns its values, and drops any open edit and
// the change log.
void DatasetEngine::replaceWithRecord(const std::vector<FieldValue>& values) {
    cancel();
    changeLog_.clear();
    // When the single record already owns its values, its slot is used again and none of the
    // clearing is needed.
    if (records_.size() != 1 || !ownsValues(records_.front())) {
        records_.clear();
        owned_.clear();
        freeSlots_.clear();
        packet_ = SharedBytes();
        held_.reset();
        liveEncodedBytes_ = 0;
        owned_.emplace_back();
        // The new values are in slot 0, so the tag alone is the complete number.
        records_.push_back(kOwnValues);
    }
    // Assigning into the slot keeps its capacity: a pass over many records allocates once.
    ownValues(records_.front()).assign(values.begin(), values.end());
}

void DatasetEngine::makeRoomForOwned() {
    // With a free slot at hand storeOwned does not grow owned_, so no room is needed.
    if (freeSlots_.empty()) makeRoomForOne(owned_);
}

// Returns the number to put into records_: the tag with the slot in its lower bits. The slot freed
// last is used first. Callers that must not fail here call makeRoomForOwned beforehand.
std::uint64_t DatasetEngine::storeOwned(std::vector<FieldValue> values) {
    if (!freeSlots_.empty()) {
        const std::size_t slot = freeSlots_.back();
        freeSlots_.pop_back();
        owned_[slot] = std::move(values);
        return kOwnValues | slot;
    }
    owned_.push_back(std::move(values));
    return kOwnValues | (owned_.size() - 1);
}

void DatasetEngine::releaseOwned(std::uint64_t record) {
    const std::size_t slot = static_cast<std::size_t>(record & ~kOwnValues);
    owned_[slot] = {};
    // Only the last slot can be removed. Taking one out of the middle would shift the slots after
    // it, whose numbers are stored in records_, so such a slot is put aside for reuse.
    if (slot + 1 == owned_.size()) {
        owned_.pop_back();
    } else {
        freeSlots_.push_back(slot);
    }
}

void DatasetEngine::beginEdit(int index) {
    // Read before the edit is marked as open, so a failed read starts no edit.
    editValues_ = recordValues(index);
    editIndex_ = index;
    editing_ = Edit::Modify;
}

void DatasetEngine::beginInsert(int index) {
    // Records are addressed by int, which limits their number.
    if (records_.size() >= static_cast<std::size_t>(INT_MAX)) {
        throw base::EDBClient("The table cannot hold more than " + std::to_string(INT_MAX) + " records");
    }
    editValues_.assign(layout_.columns.size(), FieldValue{});
    // The place the new record will take; the record count itself appends. The list does not
    // change until post().
    editIndex_ = index;
    editing_ = Edit::Insert;
}

void DatasetEngine::setEditValue(int column, FieldValue value) {
    // Checked before the move, so a value that the check throws on leaves the edit as it was.
    checkValue(layout_.columns[column], value);
    editValues_[column] = std::move(value);
}

// Returns the former values only if the changed record already owned them; after an insert, a
// first edit of an encoded record or a call without an open edit the result is empty.
std::vector<FieldValue> DatasetEngine::post() {
    if (editing_ == Edit::None) return {};
    // Nothing after these may fail, so a failed post changes nothing.
    makeRoomForOne(changeLog_);
    makeRoomForOwned();
    freeSlots_.reserve(owned_.size() + 1);
    std::vector<FieldValue> replaced;
    if (editing_ == Edit::Insert) {
        // Done before storeOwned takes editValues_, so that a failure here still leaves the edit
        // intact.
        makeRoomForOne(records_);
        const std::uint64_t record = storeOwned(std::move(editValues_));
        records_.insert(records_.begin() + editIndex_, record);
        changeLog_.push_back(Change{Change::Kind::Inserted, editIndex_});
    } else {
        std::uint64_t& record = records_[static_cast<std::size_t>(editIndex_)];
        if (ownsValues(record)) {
            // The slot and its number in records_ stay the same; only the contents change hands.
            replaced = std::move(ownValues(record));
            ownValues(record) = std::move(editValues_);
        } else {
            // The encoded form is now dead weight in the packet. Its size has to be found while
            // the number is still the old offset, which the next statement overwrites.
            if (!held_) liveEncodedBytes_ -= recordSizeAt(packet_, record, layout_.columns);
            record = storeOwned(std::move(editValues_));
        }
        changeLog_.push_back(Change{Change::Kind::Modified, editIndex_});
    }
    editValues_.clear();
    editing_ = Edit::None;
    return replaced;
}

void DatasetEngine::cancel() {
    editValues_.clear();
    editing_ = Edit::None;
}

void DatasetEngine::deleteRecord(int index) {
    makeRoomForOne(changeLog_);
    // releaseOwned may add to freeSlots_. With the room made here, that cannot fail after the
    // deletion has begun.
    freeSlots_.reserve(owned_.size() + 1);
    // An open edit refers to a record by index, and the deletion may shift that index.
    cancel();
    const std::uint64_t record = records_[static_cast<std::size_t>(index)];
    if (ownsValues(record)) {
        releaseOwned(record);
    } else if (!held_) {
        liveEncodedBytes_ -= recordSizeAt(packet_, record, layout_.columns);
    }
    records_.erase(records_.begin() + index);
    // The index is the one valid at that moment, so the log makes sense only in order: deleting
    // index 2 twice from A, B, C, D, E removes C, then D, and logs 2 both times.
    changeLog_.push_back(Change{Change::Kind::Deleted, index});
}

// Empties the change log, then shrinks the packet if less than half of it is still in use. Tables
// without a packet, such as those on a held file, stop after the first step.
void DatasetEngine::mergeChangeLog() noexcept {
    changeLog_.clear();
    if (packet_.empty()) return;
    // Posted values may still be slices of the packet (an edited record keeps its picture there).
    std::uint64_t liveBytes = liveEncodedBytes_;
    for (const std::vector<FieldValue>& values : owned_) {
        for (const FieldValue& value : values) {
            if (within(packet_, value.bytes)) liveBytes += value.bytes.size();
        }
    }
    // With a packet of 1,000,000 bytes, 400,000 in use lead to compaction and 500,000 do not.
    if (liveBytes >= packet_.size() / 2) return;
    try {
        compact();
    } catch (const std::bad_alloc&) {
        // Keeping the packet costs memory but loses nothing.
    }
}

// Gathers all that is still needed into a new buffer first and only then redirects records and
// values, so running out of memory while gathering leaves the engine as it was.
void DatasetEngine::compact() {
    std::vector<std::uint8_t> kept;
    std::uint64_t size = liveEncodedBytes_;
    for (const std::vector<FieldValue>& values : owned_) {
        for (const FieldValue& value : values) {
            if (within(packet_, value.bytes)) size += value.bytes.size();
        }
    }
    kept.reserve(static_cast<std::size_t>(size));
    std::vector<std::uint64_t> offsets;
    offsets.reserve(records_.size());
    // Offsets are collected in the order of records_, skipping owned ones; the loop that assigns
    // them must skip the same records.
    for (const std::uint64_t record : records_) {
        if (ownsValues(record)) continue;
        const std::uint64_t length = recordSizeAt(packet_, record, layout_.columns);
        // The new buffer has no header, as the layout is kept apart, so offsets begin at 0:
        // records of 300 and 200 bytes land at 0 and 300.
        offsets.push_back(kept.size());
        kept.insert(kept.end(), packet_.data() + record, packet_.data() + record + length);
    }
    struct Moved {
        // Points into owned_, which must not gain or lose elements until the values have been
        // redirected.
        FieldValue* value;
        std::size_t offset;
    };
    std::vector<Moved> moved;
    for (std::vector<FieldValue>& values : owned_) {
        for (FieldValue& value : values) {
            if (!within(packet_, value.bytes)) continue;
            moved.push_back({&value, kept.size()});
            // A single slice left behind would keep the whole old packet in memory.
            kept.insert(kept.end(), value.bytes.data(), value.bytes.data() + value.bytes.size());
        }
    }
    // Nothing below allocates.
    const SharedBytes compacted(std::move(kept));
    std::size_t next = 0;
    for (std::uint64_t& record : records_) {
        if (!ownsValues(record)) record = offsets[next++];
    }
    for (const Moved& entry : moved) {
        // The length is read from the old slice before the new one replaces it.
        entry.value->bytes = compacted.slice(entry.offset, entry.value->bytes.size());
    }
    packet_ = compacted.empty() ? SharedBytes() : compacted;
    liveEncodedBytes_ = offsets.empty() ? 0 : liveEncodedBytes_;
}

// Serves both the engine and its snapshots, which pass in their own state. Encoded records are
// passed on without decoding their values; only owned records are encoded anew.
void DatasetEngine::writeRecords(const PacketLayout& layout, const SharedBytes& packet, const HeldFile* held,
                                 const std::vector<std::uint64_t>& records,
                                 const std::vector<std::vector<FieldValue>>& owned, DataPacketSink& sink,
                                 WrittenPlaces* places) {
    writeDataPacket(
        layout, records.size(),
        [&](std::size_t index) {
            const std::uint64_t record = records[index];
            RecordToWrite next;
            if (ownsValues(record)) {
                next.values = &owned[static_cast<std::size_t>(record & ~kOwnValues)];
            } else if (held != nullptr) {
                // Records that follow one another in the file are joined into one copy by the
                // writer.
                next.held = held;
                next.heldLength = recordSizeAt(*held, record, layout.columns);
            } else {
                const std::uint64_t length = recordSizeAt(packet, record, layout.columns);
                next.encoded = {packet.data() + record, static_cast<std::size_t>(length)};
                // This address identifies the packet in the noted places; adopt() looks records up
                // by the same one.
                next.source = packet.data();
            }
            // For an owned record this is the tagged number and no offset, but the writer does not
            // use it for that form.
            next.sourceOffset = record;
            return next;
        },
        sink, places);
}

// Writes only the records whose bytes can still be had as they were, and returns how many were
// left out.
std::uint64_t DatasetEngine::writeSalvagedRecords(const PacketLayout& layout, const SharedBytes& packet,
                                                  const HeldFile* held, const std::vector<std::uint64_t>& records,
                                                  const std::vector<std::vector<FieldValue>>& owned,
                                                  DataPacketSink& sink) {
    // Decided before anything is written: the header counts the records.
    struct Kept {
        std::uint64_t record;
        std::vector<FieldValue> values;  // set for an owned record
    };
    std::vector<Kept> kept;
    const bool heldUnchanged = held != nullptr && held->unchanged();
    for (const std::uint64_t record : records) {
        if (!ownsValues(record)) {
            // Records in a packet are in memory and stay. Those in a held file stay or go
            // together, depending on whether the file is unchanged.
            if (held == nullptr || heldUnchanged) kept.push_back(Kept{record, {}});
            continue;
        }
        // A copy, since values are replaced below while the table itself must stay as it is.
        std::vector<FieldValue> values = owned[static_cast<std::size_t>(record & ~kOwnValues)];
        const bool whole = std::all_of(values.begin(), values.end(), [](FieldValue& value) {
            if (!value.held) return true;
            SharedBytes bytes;
            // Cached bytes are preferred, as they serve even when the file has changed. The value
            // then no longer refers to the file and is written from memory.
            if (value.held->cached(value.heldOffset, value.heldSize, bytes)) {
                value = FieldValue(std::move(bytes), false);
                return true;
            }
            return value.held->unchanged();
        });
        if (whole) kept.push_back(Kept{record, std::move(values)});
    }
    // The header gets the number of records kept: with 2 of 10 lost it says 8, and the function
    // returns 2.
    writeDataPacket(
        layout, kept.size(),
        [&](std::size_t index) {
            const Kept& next = kept[index];
            RecordToWrite write;
            if (ownsValues(next.record)) {
                write.values = &next.values;
            } else if (held != nullptr) {
                write.held = held;
                write.heldLength = recordSizeAt(*held, next.record, layout.columns);
                write.sourceOffset = next.record;
            } else {
                const std::uint64_t length = recordSizeAt(packet, next.record, layout.columns);
                write.encoded = {packet.data() + next.record, static_cast<std::size_t>(length)};
            }
            return write;
        },
        sink);
    return records.size() - kept.size();
}

std::uint64_t DatasetEngine::writeSalvagedPacket(DataPacketSink& sink) const {
    return writeSalvagedRecords(layout_, packet_, held_.get(), records_, owned_, sink);
}

std::uint64_t DatasetEngine::Snapshot::writeSalvagedPacket(DataPacketSink& sink) const {
    return writeSalvagedRecords(layout_, packet_, held_.get(), records_, owned_, sink);
}

void DatasetEngine::writePacket(DataPacketSink& sink) const {
    writeRecords(layout_, packet_, held_.get(), records_, owned_, sink, nullptr);
}

// The record list and the owned values are copied, so later edits do not reach the snapshot, while
// a held file is shared. An open edit and the change log are not part of it.
DatasetEngine::Snapshot DatasetEngine::snapshot() const {
    Snapshot snapshot;
    snapshot.layout_ = layout_;
    snapshot.packet_ = packet_;
    snapshot.held_ = held_;
    snapshot.records_ = records_;
    snapshot.owned_ = owned_;
    return snapshot;
}

// Lets go of whatever someone else holds as well, after which the snapshot can no longer be
// written. Buffers that it alone holds stay, so while it lives their addresses cannot pass to new
// values, which matters because adopt() finds values by address.
void DatasetEngine::Snapshot::dropShared() noexcept {
    for (std::vector<FieldValue>& record : owned_) {
        for (FieldValue& value : record) {
            // The count falls as holders let go: if three values here are the only holders of a
            // file, two are cleared and the last keeps it.
            if (value.held.use_count() > 1) value.held = nullptr;
            if (value.bytes.owner().use_count() > 1) value.bytes = SharedBytes();
        }
    }
    if (held_.use_count() > 1) held_ = nullptr;
    if (packet_.owner().use_count() > 1) packet_ = SharedBytes();
}

void DatasetEngine::Snapshot::writePacket(DataPacketSink& sink, WrittenPlaces* places) const {
    writeRecords(layout_, packet_, held_.get(), records_, owned_, sink, places);
}

namespace {

// Where the byte at `from` of `source` went, if a range of `places` (sorted) took it.
bool newPlace(const std::vector<WrittenPlaces::Range>& ranges, const void* source, std::uint64_t from,
              std::uint64_t& to) {
    // Finds the first range that starts beyond the byte; the one before it is the only candidate.
    // The order must match the sort in adopt(), and std::less gives unrelated pointers a
    // consistent order.
    auto range = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(source, from),
                                  [](const std::pair<const void*, std::uint64_t>& key, const WrittenPlaces::Range& r) {
                                      return std::less<const void*>()(key.first, r.source) ||
                                             (key.first == r.source && key.second < r.from);
                                  });
    if (range == ranges.begin()) return false;
    --range;
    // An empty range still matches its own start, so a value of length 0 can be found.
    if (range->source != source || from - range->from >= std::max<std::uint64_t>(range->length, 1)) return false;
    // A range of 50 bytes that went from 100 to 400 puts byte 120 at 420.
    to = range->to + (from - range->from);
    return true;
}

}  // namespace

// Expects the places noted while this same file was written. If an encoded record has no place in
// it, the engine is left unchanged and the result is empty. Otherwise the former file, packet and
// values are handed to the caller, who decides when they are released.
DatasetEngine::LetGo DatasetEngine::adopt(std::shared_ptr<const HeldFile> file, const WrittenPlaces& places) {
    LetGo letGo;
    std::size_t ownedValues = 0;
    for (const std::vector<FieldValue>& record : owned_) ownedValues += record.size();
    // Enough for every owned value, so adding to the list cannot fail once values have begun to
    // change.
    letGo.values.reserve(ownedValues);
    std::vector<WrittenPlaces::Range> ranges = places.ranges;
    std::sort(ranges.begin(), ranges.end(), [](const WrittenPlaces::Range& a, const WrittenPlaces::Range& b) {
        return std::less<const void*>()(a.source, b.source) || (a.source == b.source && a.from < b.from);
    });
    const void* const source = held_ ? static_cast<const void*>(held_.get()) : packet_.data();
    // Worked out on a copy, so that a record without a place can still end the call with nothing
    // changed.
    std::vector<std::uint64_t> moved = records_;
    for (std::uint64_t& record : moved) {
        if (!ownsValues(record) && !newPlace(ranges, source, record, record)) return letGo;
    }
    std::vector<WrittenPlaces::Value> values = places.values;
    std::sort(values.begin(), values.end(), [](const WrittenPlaces::Value& a, const WrittenPlaces::Value& b) {
        return std::less<const std::uint8_t*>()(a.data, b.data);
    });
    for (std::vector<FieldValue>& record : owned_) {
        for (FieldValue& value : record) {
            std::uint64_t to = 0;
            if (value.held) {
                // A value whose place was not noted, such as one set after the snapshot, keeps
                // referring to its former file.
                if (newPlace(ranges, value.held.get(), value.heldOffset, to)) {
                    value.held = file;
                    value.heldOffset = to;
                }
                continue;
            }
            if (value.null || value.bytes.size() <= kValueReadWithRecord) continue;
            // Bytes that someone beside the table still holds (the picture view its picture's) stay in
            // memory whatever the table does: it keeps them too, so that whoever holds them knows them
            // for the stored value, rather than reading them back from the file. The next save after
            // they are let go moves them to the file.
            if (value.bytes.owner().use_count() > 1) continue;
            const auto found = std::lower_bound(values.begin(), values.end(), value.bytes.data(),
                                                [](const WrittenPlaces::Value& a, const std::uint8_t* data) {
                                                    return std::less<const std::uint8_t*>()(a.data, data);
                                                });
            // Both address and size must match. Bytes that were not part of the write are not
            // found and stay in memory until a later save.
            if (found != values.end() && found->data == value.bytes.data() && found->size == value.bytes.size()) {
                letGo.values.push_back(std::exchange(value, FieldValue{file, found->to, found->size}));
            }
        }
    }
    records_ = std::move(moved);
    // The last use of `file`, which may be moved only now that the values above have taken their
    // copies.
    letGo.held = std::exchange(held_, std::move(file));
    letGo.packet = std::exchange(packet_, SharedBytes());
    liveEncodedBytes_ = 0;
    return letGo;
}

}  // namespace catalogue
