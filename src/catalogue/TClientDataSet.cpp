/*
 * Keeps a current position and an edit state over the records of a DatasetEngine, and passes
 * events about them to the registered data sources. Opening builds the engine from a waiting
 * packet or takes up the one already there, then binds the fields to columns by name. Moves,
 * inserts and writes of the packet first finish a running edit through checkBrowseMode(), which
 * posts or cancels it. Listeners may themselves end the edit or unregister while they are told, so
 * state is tested again after such notifications. Saves work on snapshots, and a finished one is
 * later taken over by adoptSavedFile().
 */
#include "catalogue/TClientDataSet.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <mutex>

#include "DataPacket.h"
#include "DatasetEngine.h"
#include "HeldFile.h"
#include "base/AsciiCase.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "catalogue/DataPacketSink.h"
#include "catalogue/TDataSource.h"
#include "catalogue/TField.h"

namespace catalogue {
namespace {

constexpr const char* kClosedDataSet = "Cannot perform this operation on a closed dataset";
constexpr const char* kEmptyDataSet = "Cannot perform this operation on an empty dataset";
constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
constexpr const char* kReadOnly = "Cannot modify a read-only dataset";
constexpr const char* kNoPacket = "Missing data provider or data packet";
constexpr const char* kApplyUpdates = "Must apply updates before refreshing data";

// Gathers a packet in memory for dataPacket(). take() moves the bytes out, so it is called once,
// after the last write.
class VectorSink : public DataPacketSink {
public:
    void write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

template <class T>
bool contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TClientDataSet::TClientDataSet(std::string name) : name_(std::move(name)) {}

TClientDataSet::~TClientDataSet() {
    try {
        close();
    } catch (...) {
        // A bound control that fails while hearing of the close must not end the program here.
    }
    // The loop runs over a copy, so a source that unregisters itself while being detached does not
    // disturb the iteration.
    const std::vector<TDataSource*> sources = sources_;
    for (TDataSource* source : sources) source->setDataSet(nullptr);
}

const std::vector<std::uint8_t>& TClientDataSet::initialPacket() {
    static const std::vector<std::uint8_t> packet = {
        0x96, 0x19, 0xE0, 0xBD, 0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  //
        0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x63, 0x00, 0x05, 0x49, 0x6D, 0x61, 0x67, 0x65, 0x04, 0x00,  //
        0x4B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x53, 0x55, 0x42, 0x54, 0x59, 0x50, 0x45, 0x02, 0x00,  //
        0x49, 0x00, 0x07, 0x00, 0x42, 0x69, 0x6E, 0x61, 0x72, 0x79, 0x00, 0x04, 0x4E, 0x61, 0x6D, 0x65,  //
        0x02, 0x00, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x57, 0x49, 0x44, 0x54, 0x48, 0x02, 0x00,  //
        0x02, 0x00, 0xFF, 0x00, 0x04, 0x53, 0x69, 0x7A, 0x65, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  //
        0x00, 0x00, 0x00,
    };
    return packet;
}

// ---- Opening and closing -------------------------------------------------------------------------

void TClientDataSet::setData(SharedBytes packet) {
    // An empty packet counts as none. While the dataset is open, the packet only waits in data_:
    // the engine keeps its records until close() drops it, and the next open() builds a new one.
    // On a closed dataset the old engine goes at once, together with the saves that were waiting
    // to be adopted into it.
    hasData_ = !packet.empty();
    data_ = std::move(packet);
    if (!active()) {
        engine_.reset();
        pendingSaves_.clear();
    }
}

void TClientDataSet::open() {
    if (active()) return;
    // Three cases: a waiting packet gets a new engine, an engine that close() left behind is shown
    // again with its records, and with neither there is nothing to open.
    if (hasData_) {
        engine_ = std::make_unique<DatasetEngine>(data_);
        pendingSaves_.clear();
        data_ = SharedBytes();
        hasData_ = false;
    } else if (!engine_) {
        fail(kNoPacket);
    }
    // This throws when a field has no matching column. As state_ is not yet Browse, the dataset
    // then stays closed with its fields unbound.
    bindFields();
    current_ = 0;
    bof_ = true;
    eof_ = engine_->recordCount() == 0;
    modified_ = false;
    state_ = DataSetState::Browse;
    notify(DataEvent::StateChanged);
}

void TClientDataSet::open(std::unique_ptr<DatasetEngine> engine) {
    close();
    engine_ = std::move(engine);
    pendingSaves_.clear();
    // Any waiting packet is dropped so that open() takes the engine just handed in instead of
    // building another.
    data_ = SharedBytes();
    hasData_ = false;
    open();
}

void TClientDataSet::close() {
    if (!active()) return;
    // An edit still running here is discarded, not posted; a caller that wants it kept must post
    // before closing. The change log is merged, and the engine normally stays so that open() can
    // show the same records again.
    engine_->cancel();
    engine_->mergeChangeLog();
    if (hasData_) engine_.reset();  // a packet set while open replaces the records
    state_ = DataSetState::Closed;
    modified_ = false;
    current_ = 0;
    bof_ = true;
    eof_ = true;
    unbindFields();
    notify(DataEvent::StateChanged);
}

// Entry i of the result is the column of fields_[i]: with columns A, B, C and fields c, A it is
// {2, 0}. A missing column or an unsuitable kind throws before any field is bound, so a binding is
// never half done.
std::vector<int> TClientDataSet::fieldColumns(const std::vector<PacketColumn>& columns) const {
    std::vector<int> result;
    for (const TField* field : fields_) {
        const auto column = std::find_if(columns.begin(), columns.end(), [&](const PacketColumn& candidate) {
            return base::equalIgnoringAsciiCase(candidate.name, field->fieldName());
        });
        if (column == columns.end()) fail("Field '" + field->fieldName() + "' not found");
        const std::string kind = columnKindName(*column);
        if (!field->suits(kind)) {
            fail("Type mismatch for field '" + field->fieldName() + "', expecting: " + field->kindName() +
                 " actual: " + kind);
        }
        result.push_back(static_cast<int>(column - columns.begin()));
    }
    return result;
}

void TClientDataSet::checkFields(const PacketLayout& layout) const { (void)fieldColumns(layout.columns); }

void TClientDataSet::bindFields() {
    unbindFields();
    const std::vector<int> columns = fieldColumns(engine_->columns());
    for (std::size_t index = 0; index < fields_.size(); ++index) fields_[index]->columnIndex_ = columns[index];
}

void TClientDataSet::unbindFields() {
    for (TField* field : fields_) {
        // With index -1 a field reads as having no value, and setting it raises an error.
        field->columnIndex_ = -1;
        field->forgetRead();
    }
}

void TClientDataSet::showOnlyRecord(const std::vector<FieldValue>& values) {
    if (!active()) fail(kClosedDataSet);
    engine_->replaceWithRecord(values);
    for (TField* field : fields_) field->forgetRead();
}

// ---- The finish-edit step and the record operations ---------------------------------------------

void TClientDataSet::checkBrowseMode() {
    // On return no edit is running unless a listener began one. The write-back request lets
    // controls hand in pending input, which sets modified_ through setFieldValue(), so it must
    // come before the choice between post and cancel. Callers should read the position and the
    // record count only after this call, since posting or cancelling can change both.
    if (!active()) fail(kClosedDataSet);
    notify(DataEvent::FinishEditNotice);
    if (!editing()) return;
    notify(DataEvent::WriteBackRequest);
    if (!editing()) return;
    if (modified_) {
        post();
    } else {
        cancel();
    }
}

void TClientDataSet::first() {
    checkBrowseMode();
    current_ = 0;
    bof_ = true;
    eof_ = recordCount() == 0;
    notify(DataEvent::DataSetChanged);
}

void TClientDataSet::last() {
    checkBrowseMode();
    // On an empty dataset the subtraction gives -1, which is raised to 0; both flags are then
    // true.
    current_ = std::max(0, recordCount() - 1);
    eof_ = true;
    bof_ = recordCount() == 0;
    notify(DataEvent::DataSetChanged);
}

void TClientDataSet::prior() { moveBy(-1); }
void TClientDataSet::next() { moveBy(1); }

int TClientDataSet::moveBy(int distance) {
    checkBrowseMode();
    // A distance of 0 still ends a running edit, but sends no Scrolled event.
    if (distance == 0) return 0;
    const int moved = moveCurrent(distance);
    notify(DataEvent::Scrolled);
    return moved;
}

int TClientDataSet::moveCurrent(int distance) {
    // Returns the distance really moved. A flag is set only by a step past the end, not by
    // reaching it: with 5 records and position 3, moving by 1 gives 4 with eof_ false; moving by 1
    // again stays at 4, sets eof_ and returns 0. From position 3, moving by 4 also ends at 4, sets
    // eof_ and returns 1.
    if ((distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
    bof_ = false;
    eof_ = false;
    const int count = recordCount();
    if (count == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    // The wider type keeps the sum from overflowing when the distance is close to the limits of
    // int.
    long long target = static_cast<long long>(current_) + distance;
    if (target > count - 1) {
        target = count - 1;
        eof_ = true;
    } else if (target < 0) {
        target = 0;
        bof_ = true;
    }
    const int moved = static_cast<int>(target) - current_;
    current_ = static_cast<int>(target);
    return moved;
}

int TClientDataSet::recNo() const { return currentRow() + 1; }

void TClientDataSet::setRecNo(int recordNumber) {
    checkBrowseMode();
    const int count = recordCount();
    if (count == 0) return;
    // A move to a record number is a move to that record: reaching the first or the last record
    // sets its flag, as first and last do, and clears the other.
    const int target = std::clamp(recordNumber, 1, count) - 1;
    // With 5 records, number 9 is clamped to 5 and gives position 4 with eof_ set. A sole record
    // counts as the first, so only bof_ is set for it.
    const bool atFirst = target == 0;
    const bool atLast = !atFirst && target == count - 1;
    if (target == current_ && bof_ == atFirst && eof_ == atLast) return;
    current_ = target;
    bof_ = atFirst;
    eof_ = atLast;
    notify(DataEvent::Scrolled);
}

void TClientDataSet::insert() {
    checkBrowseMode();
    checkCanModify();
    // Insert is no move: the flags stay as they were.
    if (recordCount() == 0) current_ = 0;
    // The new record takes the place of the current one, which shows one row further down until
    // the insert is posted or cancelled.
    engine_->beginInsert(current_);
    setState(DataSetState::Insert);
    notify(DataEvent::DataSetChanged);
}

void TClientDataSet::append() {
    checkBrowseMode();
    checkCanModify();
    // Taken after checkBrowseMode(), because posting a pending insert adds a record and would make
    // an earlier count too small.
    const int end = recordCount();
    engine_->beginInsert(end);
    current_ = end;
    bof_ = end == 0;
    eof_ = true;
    setState(DataSetState::Insert);
    notify(DataEvent::DataSetChanged);
}

void TClientDataSet::edit() {
    if (editing()) return;
    // The test for active() lets a closed dataset fall through to checkBrowseMode(), which raises
    // the closed error. The count is tested again below because listeners run in between.
    if (active() && recordCount() == 0) {
        insert();
        return;
    }
    checkBrowseMode();
    checkCanModify();
    if (recordCount() == 0) {
        insert();
        return;
    }
    engine_->beginEdit(current_);
    setState(DataSetState::Edit);
    notify(DataEvent::RecordChanged);
}

void TClientDataSet::post() {
    if (!editing()) fail(kNotEditing);
    // Controls write their input back first, so that it is part of what the engine stores. Either
    // notification may lead a listener to post or cancel, and then there is nothing left to do
    // here.
    notify(DataEvent::WriteBackRequest);
    if (!editing()) return;
    notify(DataEvent::FinishEditNotice);
    if (!editing()) return;
    releaseReplaced(engine_->post());

    // The record is stored: a bound control that fails to show it must not keep it from being saved,
    // so its error waits until the after-post event has run.
    std::exception_ptr error;
    // The flags are settled before the sources hear anything, so that listeners see a consistent
    // position.
    settleFlags();
    setState(DataSetState::Browse, &error);
    notifyCollecting(DataEvent::DataSetChanged, error);
    if (afterPost) afterPost(*this);
    if (error) std::rethrow_exception(error);
}

void TClientDataSet::cancel() {
    if (!editing()) return;
    notify(DataEvent::FinishEditNotice);
    if (!editing()) return;
    engine_->cancel();
    // A new record after the last one leaves no record at its place.
    current_ = std::clamp(current_, 0, std::max(0, recordCount() - 1));
    settleFlags();
    setState(DataSetState::Browse);
    notify(DataEvent::DataSetChanged);
}

void TClientDataSet::deleteRecord() {
    if (!active()) fail(kClosedDataSet);
    // A record being inserted is not stored yet, so deleting it means cancelling the insert.
    if (state_ == DataSetState::Insert) {
        cancel();
        return;
    }
    if (recordCount() == 0) fail(kEmptyDataSet);
    checkCanModify();
    notify(DataEvent::FinishEditNotice);
    // The notification may have made a listener close the dataset, start an insert or remove the
    // last record, so the conditions are tested again before the engine is touched.
    if (!active() || state_ == DataSetState::Insert || recordCount() == 0) return;
    engine_->deleteRecord(current_);
    // Deleting the last of 3 records at position 2 leaves 2 records and moves the position to 1;
    // elsewhere the following record moves up into the same position.
    current_ = std::clamp(current_, 0, std::max(0, recordCount() - 1));

    // As for post: the deletion is done, the after-delete event runs before a control's error.
    std::exception_ptr error;
    settleFlags();
    setState(DataSetState::Browse, &error);
    notifyCollecting(DataEvent::DataSetChanged, error);
    if (afterDelete) afterDelete(*this);
    if (error) std::rethrow_exception(error);
}

void TClientDataSet::refresh() {
    checkBrowseMode();
    // Read before the notification, whose listeners could alter the count. The method ends in an
    // error either way, and this only selects the message.
    const bool changesPending = changeCount() > 0;
    notify(DataEvent::DataSetChanged);
    fail(changesPending ? kApplyUpdates : kNoPacket);
}

void TClientDataSet::mergeChangeLog() {
    checkBrowseMode();
    engine_->mergeChangeLog();
}

void TClientDataSet::writeDataPacket(DataPacketSink& sink) {
    // A modified record is posted first, so the packet contains it.
    checkBrowseMode();
    engine_->writePacket(sink);
}

std::uint64_t TClientDataSet::writeSalvagedPacket(DataPacketSink& sink) {
    checkBrowseMode();
    return engine_->writeSalvagedPacket(sink);
}

std::function<void(DataPacketSink&)> TClientDataSet::snapshot() {
    checkBrowseMode();
    // A std::function needs a copyable target, so the snapshot is held by shared pointer and
    // copies of the function use the same one.
    auto snapshot = std::make_shared<const DatasetEngine::Snapshot>(engine_->snapshot());
    return [snapshot = std::move(snapshot)](DataPacketSink& sink) { snapshot->writePacket(sink); };
}

// The state of one save, shared by the dataset and the functions handed to the saver, so it
// outlives removal from pendingSaves_. The mutex guards `places` and `savedAs`, which one thread
// sets and another reads.
struct TClientDataSet::PendingSave {
    std::shared_ptr<DatasetEngine::Snapshot> snapshot;  // read by the saving thread until `savedAs` is set
    std::mutex mutex;
    WrittenPlaces places;
    std::shared_ptr<files::File> savedAs;
};

TClientDataSet::SnapshotForSave TClientDataSet::snapshotForSave() {
    checkBrowseMode();
    auto pending = std::make_shared<PendingSave>();
    pending->snapshot = std::make_shared<DatasetEngine::Snapshot>(engine_->snapshot());
    // A save that another replaced before it began, or that failed, never says it is done: only the
    // latest few are kept, so that failing saves cannot pile up snapshots.
    constexpr std::size_t kPendingSavesKept = 3;
    // With 3 saves kept, the oldest is erased and the new one makes 3 again. The functions of the
    // erased save still work, but it can no longer be adopted.
    if (pendingSaves_.size() >= kPendingSavesKept)
        pendingSaves_.erase(pendingSaves_.begin(), pendingSaves_.end() - (kPendingSavesKept - 1));
    pendingSaves_.push_back(pending);
    SnapshotForSave result;
    result.write = [pending](DataPacketSink& sink) {
        // The places are collected locally, so the mutex is not held during a long write, and a
        // write that throws leaves the shared ones untouched.
        WrittenPlaces places;
        pending->snapshot->writePacket(sink, &places);
        const std::lock_guard guard(pending->mutex);
        pending->places = std::move(places);
    };
    result.saved = [pending](const std::shared_ptr<files::File>& file) {
        const std::lock_guard guard(pending->mutex);
        // Setting the file is what marks the save as finished for adoptSavedFile(), so this must
        // be called only after `write` has returned and stored its places.
        pending->savedAs = file;
    };
    result.salvage = [pending](DataPacketSink& sink) { return pending->snapshot->writeSalvagedPacket(sink); };
    return result;
}

std::shared_ptr<const void> TClientDataSet::adoptSavedFile(const std::string& path) {
    // Searched from the newest, so that the latest finished save wins. With saves A, B, C of which
    // A and B are finished, B is adopted, A is dropped with it and C stays pending. Returns null
    // if none is finished.
    for (auto newest = pendingSaves_.rbegin(); newest != pendingSaves_.rend(); ++newest) {
        std::shared_ptr<files::File> file;
        WrittenPlaces places;
        {
            const std::lock_guard guard((*newest)->mutex);
            if (!(*newest)->savedAs) continue;
            file = (*newest)->savedAs;
            places = std::move((*newest)->places);
        }
        // This one and every older one are done with: the saver reads none of their snapshots again.
        // What they share with the records goes now, which lets go of nothing, so that the adoption
        // sees which pictures nothing beside the table holds; what only they hold (a picture that a
        // post replaced, an older file) goes to the caller with what the adoption lets go of.
        struct Done {
            std::vector<std::shared_ptr<PendingSave>> saves;
            DatasetEngine::LetGo letGo;
        };
        auto done = std::make_shared<Done>();
        // base() of a reverse iterator points just past its element, so this range runs from the
        // oldest save up to and including the one found. The erase below invalidates `newest`,
        // which must not be used after it.
        done->saves.assign(std::make_move_iterator(pendingSaves_.begin()), std::make_move_iterator(newest.base()));
        pendingSaves_.erase(pendingSaves_.begin(), newest.base());
        for (const std::shared_ptr<PendingSave>& save : done->saves) {
            const std::lock_guard doneGuard(save->mutex);
            if (save->snapshot) save->snapshot->dropShared();
        }
        // There is no engine if close() dropped it for a waiting packet; the saves are then still
        // handed to the caller.
        if (engine_) done->letGo = engine_->adopt(std::make_shared<const HeldFile>(std::move(file), path), places);
        return done;
    }
    return nullptr;
}

void TClientDataSet::releaseReplaced(std::vector<FieldValue> replaced) noexcept {
    // Without a releaser the replaced values are destroyed when this returns, in the calling
    // thread.
    if (replaced.empty() || !releaser) return;
    try {
        releaser(std::make_shared<const std::vector<FieldValue>>(std::move(replaced)));
    } catch (...) {
        // No memory to hand them over: they go here.
    }
}

std::vector<std::uint8_t> TClientDataSet::dataPacket() {
    VectorSink sink;
    writeDataPacket(sink);
    return sink.take();
}

// ---- State ----------------------------------------------------------------------------------------

int TClientDataSet::recordCount() const { return active() ? engine_->recordCount() : 0; }

bool TClientDataSet::isEmpty() const { return recordCount() == 0; }

int TClientDataSet::changeCount() const { return engine_ ? engine_->changeCount() : 0; }

void TClientDataSet::fail(const std::string& message) const { throw base::EDatabaseError(name_ + ": " + message); }

void TClientDataSet::checkCanModify() const {
    if (!canModify()) fail(kReadOnly);
}

void TClientDataSet::setState(DataSetState state, std::exception_ptr* error) {
    // Setting the state it already has sends no event and leaves modified_ alone. A real change
    // clears modified_ before the sources are told, and with `error` given, their exception is
    // stored there instead of leaving this method.
    if (state == state_) return;
    state_ = state;
    modified_ = false;
    if (error) {
        notifyCollecting(DataEvent::StateChanged, *error);
    } else {
        notify(DataEvent::StateChanged);
    }
}

void TClientDataSet::settleFlags() {
    // Both flags together mean an empty dataset. Posting the first record into an empty one
    // therefore clears both, while a single flag that is set stays as it is.
    if (recordCount() == 0) {
        bof_ = eof_ = true;
    } else if (bof_ && eof_) {
        bof_ = eof_ = false;
    }
}

void TClientDataSet::notify(DataEvent event, TField* field) {
    // Listeners may register or unregister sources. The copy keeps the loop valid, the test below
    // skips a source that has gone in the meantime, and one added meanwhile does not get this
    // event.
    const std::vector<TDataSource*> sources = sources_;
    for (TDataSource* source : sources) {
        if (contains(sources_, source)) source->notify(event, field);
    }
}

void TClientDataSet::notifyCollecting(DataEvent event, std::exception_ptr& error) {
    try {
        notify(event);
    } catch (...) {
        // Only the first error is kept, so a later one does not hide it.
        if (!error) error = std::current_exception();
    }
}

// ---- Fields ---------------------------------------------------------------------------------------

TField* TClientDataSet::findField(const std::string& fieldName) const {
    for (TField* field : fields_) {
        if (base::equalIgnoringAsciiCase(field->fieldName(), fieldName)) return field;
    }
    return nullptr;
}

TField& TClientDataSet::fieldByName(const std::string& fieldName) const {
    TField* field = findField(fieldName);
    if (field == nullptr) fail("Field '" + fieldName + "' not found");
    return *field;
}

void TClientDataSet::moveField(TField* field, int newIndex) {
    const auto found = std::find(fields_.begin(), fields_.end(), field);
    if (found == fields_.end()) return;
    fields_.erase(found);
    // The index counts positions after the removal: moving A to 2 in A, B, C gives B, C, A. Bound
    // columns stay right, as each field carries its own column index.
    const int index = std::clamp(newIndex, 0, static_cast<int>(fields_.size()));
    fields_.insert(fields_.begin() + index, field);
}

void TClientDataSet::registerField(TField* field) {
    if (!contains(fields_, field)) fields_.push_back(field);
}

void TClientDataSet::unregisterField(TField* field) { std::erase(fields_, field); }

void TClientDataSet::registerDataSource(TDataSource* source) {
    if (!contains(sources_, source)) sources_.push_back(source);
}

void TClientDataSet::unregisterDataSource(TDataSource* source) { std::erase(sources_, source); }

// ---- Rows and values ------------------------------------------------------------------------------

int TClientDataSet::rowCount() const {
    if (!active()) return 0;
    // A record being inserted counts as a row here though recordCount() leaves it out, so rows and
    // engine records differ during an insert.
    return recordCount() + (state_ == DataSetState::Insert ? 1 : 0);
}

int TClientDataSet::currentRow() const {
    if (!active()) return -1;
    // The inserted row exists even when there are no stored records, so this case must come before
    // the test for an empty dataset.
    if (state_ == DataSetState::Insert) return current_;
    return recordCount() == 0 ? -1 : current_;
}

TClientDataSet::ReadRowScope::ReadRowScope(TClientDataSet& dataSet, int row)
    : dataSet_(dataSet), previousRow_(dataSet.readRow_) {
    // Reads go to this row until the scope ends. The former row is restored then, so scopes may be
    // nested.
    dataSet_.readRow_ = row;
}

TClientDataSet::ReadRowScope::~ReadRowScope() { dataSet_.readRow_ = previousRow_; }

std::optional<FieldValue> TClientDataSet::readValue(const TField& field) const {
    if (!active() || field.columnIndex_ < 0) return std::nullopt;
    // A negative readRow_ means no scope is active and the current row is read.
    int row = readRow_ >= 0 ? readRow_ : currentRow();
    if (row < 0 || row >= rowCount()) return std::nullopt;
    const auto column = static_cast<std::size_t>(field.columnIndex_);
    bool edited = false;
    if (state_ == DataSetState::Insert) {
        edited = row == current_;
        // Stored records after the inserted row lie one row further down. With 3 records and an
        // insert at 1, row 0 is record 0, row 1 the edit values, row 2 record 1 and row 3 record
        // 2.
        if (row > current_) --row;
    } else if (state_ == DataSetState::Edit) {
        edited = row == current_;
    }
    FieldValue value = edited ? engine_->editValues()[column] : engine_->recordValue(row, field.columnIndex_);
    if (value.null) return std::nullopt;
    return value;
}

std::optional<SharedBytes> TClientDataSet::fieldValue(const TField& field) const {
    const std::optional<FieldValue> value = readValue(field);
    if (!value) return std::nullopt;
    return value->load();
}

std::function<void(std::uint64_t, std::span<std::uint8_t>)> TClientDataSet::fieldPieceReader(
    const TField& field) const {
    std::optional<FieldValue> value = readValue(field);
    if (!value) return nullptr;
    // Offsets given to the reader count from the start of the value. The function owns its share
    // of the file or the bytes, so it does not depend on the current row any more; the caller must
    // keep offset plus buffer length within the value.
    if (value->held) {
        return [held = std::move(value->held), start = value->heldOffset](
                   std::uint64_t offset, std::span<std::uint8_t> buffer) { held->readAt(start + offset, buffer); };
    }
    return [bytes = std::move(value->bytes)](std::uint64_t offset, std::span<std::uint8_t> buffer) {
        std::copy_n(bytes.data() + offset, buffer.size(), buffer.data());
    };
}

std::optional<PieceReading> TClientDataSet::fieldPieceReading(const TField& field) const {
    std::optional<FieldValue> value = readValue(field);
    if (!value) return std::nullopt;
    PieceReading reading;
    reading.size = value->size();
    if (value->held) {
        SharedBytes kept;
        // Only the answer matters here, not the bytes: a value still in the cache is reported as
        // not coming from the file.
        reading.fromFile = !value->held->cached(value->heldOffset, value->heldSize, kept);
        // The pieces are read without the check for changes, so the caller must call `confirm`
        // after the last one before using any of them. `held` is copied here because `confirm`
        // below takes the original.
        reading.read = [held = value->held, start = value->heldOffset](std::uint64_t offset,
                                                                       std::span<std::uint8_t> buffer) {
            held->readUnchecked(start + offset, buffer);
        };
        reading.confirm = [held = std::move(value->held)] { held->checkUnchanged(); };
    } else {
        reading.read = [bytes = std::move(value->bytes)](std::uint64_t offset, std::span<std::uint8_t> buffer) {
            std::copy_n(bytes.data() + offset, buffer.size(), buffer.data());
        };
        reading.confirm = [] {};
    }
    return reading;
}

std::optional<std::uint64_t> TClientDataSet::fieldSize(const TField& field) const {
    const std::optional<FieldValue> value = readValue(field);
    if (!value) return std::nullopt;
    return value->size();
}

void TClientDataSet::setFieldValue(TField& field, SharedBytes value, bool isNull) {
    if (!editing()) fail(kNotEditing);
    if (field.columnIndex_ < 0) fail("Field '" + field.fieldName() + "' not found");
    FieldValue fieldValue;
    // For a null the value passed in is ignored and a default FieldValue is stored.
    if (!isNull) fieldValue = FieldValue{std::move(value), false};
    engine_->setEditValue(field.columnIndex_, std::move(fieldValue));
    // Set even if the new value equals the old one; it makes checkBrowseMode() post the record
    // instead of cancelling the edit.
    modified_ = true;
    notify(DataEvent::FieldChanged, &field);
}

void TClientDataSet::setHeldFieldValue(TField& field, std::shared_ptr<const HeldFile> file, std::uint64_t offset,
                                       std::uint64_t size) {
    if (!editing()) fail(kNotEditing);
    if (field.columnIndex_ < 0) fail("Field '" + field.fieldName() + "' not found");
    // The record refers to a range of the file, so nothing is read from it here.
    engine_->setEditValue(field.columnIndex_, FieldValue(std::move(file), offset, size));
    modified_ = true;
    notify(DataEvent::FieldChanged, &field);
}

std::optional<TClientDataSet::ColumnForm> TClientDataSet::columnForm(const TField& field) const {
    if (!active() || field.columnIndex_ < 0) return std::nullopt;
    const PacketColumn& column = engine_->columns()[static_cast<std::size_t>(field.columnIndex_)];
    ColumnForm form;
    form.varying = column.varying();
    form.width = column.width;
    // The property counts only as a fixed integer of 1 to 4 bytes; otherwise declaredWidth keeps
    // its default. Four bytes of FF decode to more than an int holds and are cut to INT_MAX.
    if (const PacketProperty* width = column.property("WIDTH");
        width != nullptr && !width->varying() && width->width >= 1 && width->width <= 4 &&
        (width->typeCode() == packet::kSignedInteger || width->typeCode() == packet::kUnsignedInteger)) {
        form.declaredWidth =
            static_cast<int>(std::min<std::uint64_t>(base::decodeFixed(width->value.data(), width->width), INT_MAX));
    }
    return form;
}

}  // namespace catalogue
