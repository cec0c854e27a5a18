#pragma once

#include <vector>

#include "catalogue/DataEvent.h"

namespace catalogue {

class TClientDataSet;
class TDataLink;
class TField;

// Passes the table's notifications on to every bound control's link.
class TDataSource {
public:
    explicit TDataSource(TClientDataSet* dataSet = nullptr);
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;
    ~TDataSource();

    TClientDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TClientDataSet* dataSet);

    // On by default: a bound control that changes a value may put the table into edit mode.
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool on) { autoEdit_ = on; }

    // The automatic edit: from browse mode, with autoEdit on, calls the table's edit.
    void edit();

    // Links call these; a link is notified in the order it was attached.
    void attach(TDataLink* link);
    void detach(TDataLink* link);

    // Called by the table.
    void notify(DataEvent event, TField* field);

private:
    TClientDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    std::vector<TDataLink*> links_;
};

}  // namespace catalogue
