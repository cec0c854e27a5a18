/*
 * Keeps a link and its data source pointing at each other, and answers questions about the table
 * by going through that source, giving null or false when there is no source or table.
 */
#include "catalogue/TDataLink.h"

#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataSource.h"

namespace catalogue {

TDataLink::~TDataLink() { setDataSource(nullptr); }

void TDataLink::setDataSource(TDataSource* source) {
    if (source == source_) return;
    TDataSource* previous = source_;
    source_ = source;  // first, so that the sources see the link's new source
    if (previous != nullptr) previous->detach(this);
    if (source_ != nullptr) source_->attach(this);
}

TClientDataSet* TDataLink::dataSet() const { return source_ != nullptr ? source_->dataSet() : nullptr; }

bool TDataLink::active() const {
    const TClientDataSet* table = dataSet();
    return table != nullptr && table->active();
}

bool TDataLink::editing() const {
    const TClientDataSet* table = dataSet();
    return table != nullptr && (table->state() == DataSetState::Edit || table->state() == DataSetState::Insert);
}

bool TDataLink::edit() {
    if (source_ != nullptr) source_->edit();
    // The state is read back afterwards, so this is also true when the table was already in Edit
    // or Insert.
    return editing();
}

}  // namespace catalogue
