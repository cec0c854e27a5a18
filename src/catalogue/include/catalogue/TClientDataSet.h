#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataEvent.h"
#include "catalogue/DataSetState.h"
#include "catalogue/SharedBytes.h"

namespace catalogue {

class DataPacketSink;
class DatasetEngine;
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

    // The packet that the next open reads. Parsed on open; an unreadable one raises EDBClient then.
    void setData(SharedBytes packet);
    // The initial packet: three columns Image, Name, Size and no records (99 bytes).
    static const std::vector<std::uint8_t>& initialPacket();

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
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void refresh();
    // Finish-edit step, then folds the change log into the records. Failures of the fold are ignored.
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
    std::vector<std::uint8_t> dataPacket();

    // The thousands separator of the user's locale (UTF-8); empty means a comma.
    const std::string& thousandSeparator() const { return thousandSeparator_; }
    void setThousandSeparator(std::string separator) { thousandSeparator_ = std::move(separator); }

    // Events raised at the end of post and of delete.
    std::function<void(TClientDataSet&)> afterPost;
    std::function<void(TClientDataSet&)> afterDelete;

    // Used by fields and data sources.
    void registerField(TField* field);
    void unregisterField(TField* field);
    void registerDataSource(TDataSource* source);
    void unregisterDataSource(TDataSource* source);
    // Value access for fields, on the record being read.
    const SharedBytes* fieldValue(const TField& field) const;
    void setFieldValue(TField& field, SharedBytes value, bool isNull);

private:
    void notify(DataEvent event, TField* field = nullptr);

    std::string name_;
    DataSetState state_ = DataSetState::Closed;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool readOnly_ = false;
    int readRow_ = -1;  // row whose values are read; -1: the current record
    std::string thousandSeparator_;
    std::vector<TField*> fields_;
    std::vector<TDataSource*> sources_;
    SharedBytes data_;
    std::unique_ptr<DatasetEngine> engine_;
};

}  // namespace catalogue
