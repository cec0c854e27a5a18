#pragma once

// The dataset engine: a table's records, the record being edited with its values held apart until it
// is posted, and the change log of posted inserts, modifications and deletions.

#include <string_view>
#include <vector>

#include "DataPacket.h"

namespace catalogue {

class DataPacketSink;

class DatasetEngine {
public:
    // Takes over the packet's columns, properties and records.
    explicit DatasetEngine(DataPacket packet);

    const std::vector<PacketColumn>& columns() const { return layout_.columns; }
    // The first column called `name`, compared without regard to ASCII case; -1 when there is none.
    int findColumn(std::string_view name) const;

    int recordCount() const { return static_cast<int>(records_.size()); }
    // `index` in [0, recordCount()).
    const std::vector<FieldValue>& recordValues(int index) const { return records_[index].values; }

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
    // Nothing changes when it fails.
    void post();
    // Drops the record being edited or inserted.
    void cancel();

    // Deletes stored record `index` (dropping an edit) and logs the deletion.
    void deleteRecord(int index);

    int changeCount() const { return static_cast<int>(changeLog_.size()); }
    // Folds the change log into the records, which already hold every posted change, and empties it.
    void mergeChangeLog() noexcept { changeLog_.clear(); }

    // The whole table, without the record being edited, as one data packet.
    void writePacket(DataPacketSink& sink) const;
    // The columns, properties and stored records as they are now; the values share their bytes.
    DataPacket snapshot() const { return {layout_, records_}; }

private:
    struct Change {
        enum class Kind { Inserted, Modified, Deleted } kind;
        int index;                       // where the record stood when the change was logged
        std::vector<FieldValue> before;  // the replaced or deleted values
    };

    PacketLayout layout_;
    std::vector<PacketRecord> records_;
    std::vector<Change> changeLog_;
    Edit editing_ = Edit::None;
    int editIndex_ = 0;
    std::vector<FieldValue> editValues_;
};

}  // namespace catalogue
