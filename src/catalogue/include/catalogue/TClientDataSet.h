#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/DataEvent.h"
#include "catalogue/DataPacketSink.h"
#include "catalogue/DataSetState.h"
#include "catalogue/PieceReading.h"
#include "catalogue/SharedBytes.h"

namespace files {
class File;
}  // namespace files

namespace catalogue {

class DatasetEngine;
class HeldFile;
struct FieldValue;
struct PacketColumn;
struct PacketLayout;
class TDataSource;
class TField;

// The catalogue table: records held in memory by the dataset engine, the record being edited,
// the modes and record operations with their messages, and the notifications to bound controls.
// Every message about the table itself is an EDatabaseError prefixed "<name>: ".
class TClientDataSet {
public:
    explicit TClientDataSet(std::string name = "ClientDataSet1");
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;
    ~TClientDataSet();

    const std::string& name() const { return name_; }

    // Opens on `engine`'s records in place of a packet, binding the fields as open() does (with its
    // errors, after which the table stays closed). For passes over a catalogue file.
    void open(std::unique_ptr<DatasetEngine> engine);
    DatasetEngine* engine() const { return engine_.get(); }
    // For a pass that shows one record at a time, on an open table: `values`, one per column, become
    // the only record (DatasetEngine::replaceWithRecord), without any event, and the fields let go
    // of what they kept of the record before.
    void showOnlyRecord(const std::vector<FieldValue>& values);

    // The packet that the next open reads, in place of the records that a closed table keeps.
    // Parsed on open; an unreadable one raises EDBClient then. An empty `packet` means none: open then
    // raises "<name>: Missing data provider or data packet". An open table is not affected.
    void setData(SharedBytes packet);
    // The initial packet: three columns Image, Name, Size and no records (99 bytes).
    static const std::vector<std::uint8_t>& initialPacket();

    // Raises the errors of binding the fields on open when they do not fit `layout`'s columns: for a
    // packet's descriptions, before its records are read.
    void checkFields(const PacketLayout& layout) const;

    // Opening and closing.
    void open();
    void close();
    bool active() const { return state_ != DataSetState::Closed; }
    DataSetState state() const { return state_; }

    // Record operations.
    void first();
    void prior();
    void next();
    void last();
    void insert();
    // As insert, but the new record is placed after the last record.
    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void refresh();
    // Finish-edit step, then folds the change log into the records; only the first can fail.
    void mergeChangeLog();
    // The finish-edit step on its own: posts a modified record being edited, cancels an unmodified one.
    void checkBrowseMode();

    // Moves by `distance` records (finish-edit step first); returns how far it moved.
    int moveBy(int distance);
    // 1-based number of the current record; 0 with no record. In insert mode, the new record's place.
    int recNo() const;
    void setRecNo(int recordNumber);
    // Stored records, without a record being inserted.
    int recordCount() const;

    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    bool isEmpty() const;
    bool canModify() const { return active() && !readOnly_; }
    bool modified() const { return modified_; }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool on) { readOnly_ = on; }
    // Posted inserts, modifications and deletions since the last merge.
    int changeCount() const;

    // Fields, in their order (the grid's column order; moveField reorders).
    const std::vector<TField*>& fields() const { return fields_; }
    TField* findField(const std::string& fieldName) const;
    // Raises "<name>: Field '<fieldName>' not found".
    TField& fieldByName(const std::string& fieldName) const;
    void moveField(TField* field, int newIndex);

    // Rows as a grid shows them: the stored records, with the record being inserted in its place.
    int rowCount() const;
    // 0-based row of the current record, or -1 with no record.
    int currentRow() const;
    // Makes `row` the record whose field values are read, without moving and without any event,
    // until the scope ends.
    class ReadRowScope {
    public:
        ReadRowScope(TClientDataSet& dataSet, int row);
        ReadRowScope(const ReadRowScope&) = delete;
        ReadRowScope& operator=(const ReadRowScope&) = delete;
        ~ReadRowScope();

    private:
        TClientDataSet& dataSet_;
        int previousRow_;
    };

    // Writes the whole table as one data packet (finish-edit step first).
    void writeDataPacket(DataPacketSink& sink);
    // What can still be written of it once another program has changed the held file: the records
    // whose bytes are in memory or in a file as it was read, without the others. Returns how many
    // records it left out.
    std::uint64_t writeSalvagedPacket(DataPacketSink& sink);
    std::vector<std::uint8_t> dataPacket();
    // The whole table as it stands now (finish-edit step first), which the returned function writes
    // as one data packet later, on any thread, however the table changes meanwhile. The values' bytes
    // are shared, never copied: taking it costs per record, not per byte.
    std::function<void(DataPacketSink&)> snapshot();
    // The same for a save of the held catalogue: `saved`, called on the saving thread with the file
    // that the save has put in place, lets adoptSavedFile() point the records into that file.
    // `salvage` writes what writeSalvagedPacket() would of the snapshot.
    struct SnapshotForSave {
        std::function<void(DataPacketSink&)> write;
        std::function<void(const std::shared_ptr<files::File>&)> saved;
        std::function<std::uint64_t(DataPacketSink&)> salvage;
    };
    SnapshotForSave snapshotForSave();
    // On the thread that changes the table, after a save of a snapshotForSave(): the records and the
    // pictures that went into the newest saved file are read from it from now on, and the file or
    // memory they were read from before is let go. Nothing the user sees changes. `path` names the
    // file in messages. Returns what was let go of (the file replaced, pictures that only the saves
    // held, the memory of pictures now read from the file), or null: closing the last name of a large
    // file makes the file system free its blocks, and a large picture's memory takes a while to go
    // back to the system, so that the caller may drop it on a thread where that costs nothing
    // (CatalogueSaver::release).
    std::shared_ptr<const void> adoptSavedFile(const std::string& path);

    // The thousands separator of the user's locale (UTF-8); empty means a comma.
    const std::string& thousandSeparator() const { return thousandSeparator_; }
    void setThousandSeparator(std::string separator) { thousandSeparator_ = std::move(separator); }

    // Events raised at the end of post and of delete.
    std::function<void(TClientDataSet&)> afterPost;
    std::function<void(TClientDataSet&)> afterDelete;
    // Given what a post replaced (the record's values before, a picture's memory among them), to drop
    // where its freeing costs nothing, as CatalogueSaver::release. Unset, it goes at once.
    std::function<void(std::shared_ptr<const void>)> releaser;

    // Used by fields and data sources.
    void registerField(TField* field);
    void unregisterField(TField* field);
    void registerDataSource(TDataSource* source);
    void unregisterDataSource(TDataSource* source);
    // Value access for fields, on the record being read. The bytes are the column's form of the value
    // (a varying text keeps its zero byte); nothing when the field holds no value, has no column or
    // there is no record. The bytes stay valid until that record changes or the change log is merged.
    // A large value of a held file is read from it (EReadError when the file has changed).
    std::optional<SharedBytes> fieldValue(const TField& field) const;
    // The size of that value, without reading it; nothing as above.
    std::optional<std::uint64_t> fieldSize(const TField& field) const;
    // A reader of pieces of that value (see TBlobField::pieceReader()); null as above.
    std::function<void(std::uint64_t offset, std::span<std::uint8_t> buffer)> fieldPieceReader(
        const TField& field) const;
    // The same, with its size, its reads checked once by confirm(); nothing as above.
    std::optional<PieceReading> fieldPieceReading(const TField& field) const;
    // Puts the value into the record being edited or inserted: "<name>: Dataset not in edit or insert
    // mode" outside those modes; EDBClient when the column cannot hold it. Then field changed.
    void setFieldValue(TField& field, SharedBytes value, bool isNull);
    // The form of the column that `field` is bound to, from which a field encodes its values;
    // nothing while the field is not bound.
    struct ColumnForm {
        bool varying = false;
        std::uint16_t width = 0;  // a fixed value's size, or the size of a varying value's length
        int declaredWidth = -1;   // the column's WIDTH property, -1 without one
    };
    std::optional<ColumnForm> columnForm(const TField& field) const;

private:
    friend class ValueSpill;
    // setFieldValue for a value that stays in `file`: `size` bytes at `offset`.
    void setHeldFieldValue(TField& field, std::shared_ptr<const HeldFile> file, std::uint64_t offset,
                           std::uint64_t size);

    bool editing() const { return state_ == DataSetState::Edit || state_ == DataSetState::Insert; }
    [[noreturn]] void fail(const std::string& message) const;
    void checkCanModify() const;
    void notify(DataEvent event, TField* field = nullptr);
    // Notifies, keeping the first error in `error` instead of letting it end the caller's step.
    void notifyCollecting(DataEvent event, std::exception_ptr& error);
    // A change of mode clears the modified flag and sends state changed.
    void setState(DataSetState state, std::exception_ptr* error = nullptr);
    // Both flags while the table is empty; a table that has just stopped being empty loses both.
    void settleFlags();
    // Moves the current record by up to `distance` records under the flag rules; returns how far.
    int moveCurrent(int distance);
    // The column that each field binds to, in the fields' order; raises the binding's errors.
    std::vector<int> fieldColumns(const std::vector<PacketColumn>& columns) const;
    void bindFields();
    void unbindFields();
    // The value of `field` in the record being read, as the engine holds it.
    std::optional<FieldValue> readValue(const TField& field) const;

    // Hands what a post replaced to the releaser; without one, or on failure, it goes here.
    void releaseReplaced(std::vector<FieldValue> replaced) noexcept;

    std::string name_;
    DataSetState state_ = DataSetState::Closed;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool readOnly_ = false;
    int readRow_ = -1;      // row whose values are read; -1: the current record
    int current_ = 0;       // index of the current record; in insert mode, where the new record stands
    bool hasData_ = false;  // data_ holds a packet for the next open
    std::string thousandSeparator_;
    std::vector<TField*> fields_;
    std::vector<TDataSource*> sources_;
    SharedBytes data_;
    // The open table's records; a closed table keeps them for the next open.
    std::unique_ptr<DatasetEngine> engine_;
    // The snapshots handed to saves whose file the records may move into, oldest first.
    struct PendingSave;
    std::vector<std::shared_ptr<PendingSave>> pendingSaves_;
};

}  // namespace catalogue
