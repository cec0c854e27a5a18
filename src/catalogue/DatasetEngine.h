#pragma once

// The dataset engine: a table's records, the record being edited with its values held apart until it
// is posted, and the change log of posted inserts, modifications and deletions.
//
// The records of a loaded packet stay encoded where they are, in the packet's bytes in memory or in
// the held catalogue file; the engine keeps 8 bytes per record (where it starts) and decodes a value
// when it is asked for, so that a value that is not asked for costs nothing: of a held file only the
// record's head, its lengths and its small values are read then, a picture only when its bytes are
// loaded. Posted records hold their values (a picture kept from a held file as its place there).

#include <memory>
#include <string_view>
#include <vector>

#include "DataPacket.h"
#include "catalogue/DataPacketSink.h"

namespace catalogue {

class DatasetEngine {
public:
    // The table of a packet held whole in memory, read and checked in one pass.
    explicit DatasetEngine(const SharedBytes& packet);
    // The table of a held file, read and checked in one pass that reads the descriptions, every
    // record's head and lengths and its texts, and passes over every other value.
    explicit DatasetEngine(std::shared_ptr<const HeldFile> file);
    // A table of `layout` without records.
    explicit DatasetEngine(PacketLayout layout);

    const std::vector<PacketColumn>& columns() const { return layout_.columns; }
    // The first column called `name`, compared without regard to ASCII case; -1 when there is none.
    int findColumn(std::string_view name) const;

    int recordCount() const { return static_cast<int>(records_.size()); }
    // The value of `column` in stored record `index`, both in range.
    FieldValue recordValue(int index, int column) const;
    std::vector<FieldValue> recordValues(int index) const;
    // Makes `values` (one per column) the table's only record, for a pass over a file that shows one
    // record at a time. Drops the change log.
    void replaceWithRecord(const std::vector<FieldValue>& values);

    // The record being edited or inserted.
    enum class Edit { None, Modify, Insert };
    Edit editing() const { return editing_; }
    // Starts editing stored record `index` with its current values.
    void beginEdit(int index);
    // Starts a new record without values, to stand at `index` (0 to recordCount()) once posted.
    void beginInsert(int index);
    const std::vector<FieldValue>& editValues() const { return editValues_; }
    // Raises base::EDBClient, leaving the values as they were, when the column cannot hold `value`.
    void setEditValue(int column, FieldValue value);
    // Stores the record being edited (an inserted one at its place) and logs the change.
    // Nothing changes when it fails. Returns the values that the edited record held in memory before,
    // for the caller to let go of where it suits (empty when it held none).
    std::vector<FieldValue> post();
    // Drops the record being edited or inserted.
    void cancel();

    // Deletes stored record `index` (dropping an edit) and logs the deletion.
    void deleteRecord(int index);

    int changeCount() const { return static_cast<int>(changeLog_.size()); }
    // Folds the change log into the records, which already hold every posted change, and empties it.
    // Once most of the loaded packet's bytes belong to no record any more, the rest is moved into
    // memory of its own and the packet let go.
    void mergeChangeLog() noexcept;

    // The whole table, without the record being edited, as one data packet.
    void writePacket(DataPacketSink& sink) const;
    // The same without what another program has changed: for when a save found a held file changed
    // behind the lock. The records whose bytes are in memory, or in a held file that is still as it
    // was taken (copied with the usual checks), or in a changed file's cache as read before the
    // change; the others are left out. Returns how many were.
    std::uint64_t writeSalvagedPacket(DataPacketSink& sink) const;
    // The columns, properties and stored records as they are now, to be written later on any thread
    // however the table changes meanwhile; the values share their bytes.
    class Snapshot {
    public:
        // With `places`, says where the records and large values went.
        void writePacket(DataPacketSink& sink, WrittenPlaces* places = nullptr) const;
        std::uint64_t writeSalvagedPacket(DataPacketSink& sink) const;
        // Drops the references that something else holds too, which lets go of nothing, and keeps
        // those whose memory or file would go with them. Only while nothing else reads it.
        void dropShared() noexcept;

    private:
        friend class DatasetEngine;
        PacketLayout layout_;
        SharedBytes packet_;
        std::shared_ptr<const HeldFile> held_;
        std::vector<std::uint64_t> records_;
        std::vector<std::vector<FieldValue>> owned_;
    };
    Snapshot snapshot() const;

    // After a snapshot's packet was written as `file` with `places`: the stored records and the large
    // values that went there point into `file` from now on, and what they pointed to before (a packet
    // in memory, an older file, posted pictures that nothing else holds) is let go. Records stored
    // since the snapshot keep what they hold. Changes nothing unless every stored record has a place
    // in `file`. Returns what it let go of here (the held file or packet that the records were read
    // from before, the posted pictures moved to `file`), for the caller to drop where the closing
    // and the freeing cost nothing.
    struct LetGo {
        std::vector<FieldValue> values;
        std::shared_ptr<const HeldFile> held;
        SharedBytes packet;
    };
    LetGo adopt(std::shared_ptr<const HeldFile> file, const WrittenPlaces& places);

    // Bytes of the loaded packet that the engine still holds in memory, 0 once it has let it go.
    std::size_t heldPacketBytes() const { return packet_.size(); }
    // The held file that the stored records point into; null for a packet in memory.
    const std::shared_ptr<const HeldFile>& heldFile() const { return held_; }

private:
    struct Change {
        enum class Kind { Inserted, Modified, Deleted } kind;
        int index;  // where the record stood when the change was logged
    };

    // A record is the offset of its encoding in packet_, or kOwnValues | its slot in owned_.
    static constexpr std::uint64_t kOwnValues = std::uint64_t{1} << 63;
    static void writeRecords(const PacketLayout& layout, const SharedBytes& packet, const HeldFile* held,
                             const std::vector<std::uint64_t>& records,
                             const std::vector<std::vector<FieldValue>>& owned, DataPacketSink& sink,
                             WrittenPlaces* places);
    static std::uint64_t writeSalvagedRecords(const PacketLayout& layout, const SharedBytes& packet,
                                              const HeldFile* held, const std::vector<std::uint64_t>& records,
                                              const std::vector<std::vector<FieldValue>>& owned, DataPacketSink& sink);
    static bool ownsValues(std::uint64_t record) { return (record & kOwnValues) != 0; }
    std::vector<FieldValue>& ownValues(std::uint64_t record) {
        return owned_[static_cast<std::size_t>(record & ~kOwnValues)];
    }
    const std::vector<FieldValue>& ownValues(std::uint64_t record) const {
        return owned_[static_cast<std::size_t>(record & ~kOwnValues)];
    }
    // Room for one more owned record, so that taking it cannot fail.
    void makeRoomForOwned();
    std::uint64_t storeOwned(std::vector<FieldValue> values);
    void releaseOwned(std::uint64_t record);
    void compact();

    PacketLayout layout_;
    SharedBytes packet_;
    std::shared_ptr<const HeldFile> held_;
    std::uint64_t liveEncodedBytes_ = 0;  // bytes of packet_ that stored records are encoded in
    std::vector<std::uint64_t> records_;
    std::vector<std::vector<FieldValue>> owned_;
    std::vector<std::size_t> freeSlots_;
    std::vector<Change> changeLog_;
    Edit editing_ = Edit::None;
    int editIndex_ = 0;
    std::vector<FieldValue> editValues_;
};

}  // namespace catalogue
