#pragma once

#include "catalogue/DataEvent.h"

namespace catalogue {

class TClientDataSet;
class TDataSource;
class TField;

// A bound control's end of a data source. The link detaches itself when destroyed.
class TDataLink {
public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    // `source` must outlive the link or be detached with setDataSource(nullptr) first.
    void setDataSource(TDataSource* source);
    TDataSource* dataSource() const { return source_; }
    // The table behind the data source, or nullptr.
    TClientDataSet* dataSet() const;
    // The table is open.
    bool active() const;
    // The table is in edit or insert mode.
    bool editing() const;
    // Asks the data source to put the table into edit mode (its automatic edit);
    // true when the table is in edit or insert mode afterwards.
    bool edit();

    // Called for every notification of the table, in the order the table sends them.
    // `field` is set for FieldChanged only.
    virtual void dataEvent(DataEvent event, TField* field) = 0;

private:
    TDataSource* source_ = nullptr;
};

}  // namespace catalogue
