/*
 * Stands between one table and its links: it registers with the table, asks it to start editing,
 * and passes events on to the attached links.
 */
#include "catalogue/TDataSource.h"

#include <algorithm>

#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"

namespace catalogue {

TDataSource::TDataSource(TClientDataSet* dataSet) { setDataSet(dataSet); }

TDataSource::~TDataSource() {
    setDataSet(nullptr);
    const std::vector<TDataLink*> links = links_;
    // detach() erases from links_, so the loop runs over a copy.
    for (TDataLink* link : links) detach(link);
}

void TDataSource::setDataSet(TClientDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_ != nullptr) dataSet_->unregisterDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_ != nullptr) dataSet_->registerDataSource(this);
}

void TDataSource::edit() {
    if (autoEdit_ && dataSet_ != nullptr && dataSet_->state() == DataSetState::Browse) dataSet_->edit();
}

void TDataSource::attach(TDataLink* link) {
    if (link == nullptr) return;
    if (link->dataSource() != this) {
        link->setDataSource(this);  // which attaches it here
        return;
    }
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSource::detach(TDataLink* link) {
    // Erased first: a link that still points here calls detach() again through
    // setDataSource(nullptr), and that second call finds nothing to erase and ends.
    std::erase(links_, link);
    if (link != nullptr && link->dataSource() == this) link->setDataSource(nullptr);
}

void TDataSource::notify(DataEvent event, TField* field) {
    // A link may attach or detach links while it hears an event; only those still attached hear it.
    const std::vector<TDataLink*> links = links_;
    for (TDataLink* link : links) {
        // The pointer is looked up before it is used, because a link destroyed during an earlier
        // call is still in the copy; its destructor has taken it out of links_.
        if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->dataEvent(event, field);
    }
}

}  // namespace catalogue
