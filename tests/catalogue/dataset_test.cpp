/*
 * Tests TClientDataSet as a state machine: navigation, editing, posting, deletion, the change log,
 * opening and closing, and the notifications sent along the way. Two tables of cases drive the
 * core of it. prepare brings a fresh Fixture into a named situation and clears its record of
 * events, then one operation runs, and the resulting state or sequence of events is compared with
 * the case. The later tests cover what a table row cannot express, such as handlers that throw or
 * assign fields in the middle of an operation, nested row reads and the ownership of replaced
 * values. Several of them start from the same prepared situations.
 */
#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "base/Exception.h"

namespace catalogue::test {
namespace {

// Messages are compared whole, prefix included. An operation on a closed table gives this one,
// apart from post and cancel.
constexpr const char* kClosed = "ClientDataSet1: Cannot perform this operation on a closed dataset";
constexpr const char* kEmpty = "ClientDataSet1: Cannot perform this operation on an empty dataset";
// The mode is checked before anything else in post, so a closed table answers post with this
// message and not with kClosed.
constexpr const char* kNotEditing = "ClientDataSet1: Dataset not in edit or insert mode";
// Comes from opening a table that has no data, and also from refreshing an open table whose change
// log is empty.
constexpr const char* kNoPacket = "ClientDataSet1: Missing data provider or data packet";
// While changes are logged, refresh gives this message ahead of kNoPacket; the ChangeLog test sees
// both, before and after a merge.
constexpr const char* kApplyUpdates = "ClientDataSet1: Must apply updates before refreshing data";
constexpr const char* kReadOnly = "ClientDataSet1: Cannot modify a read-only dataset";

// The catalogue with a data source and a recording link, counting the after-post and after-delete
// events (which append "AfterPost" and "AfterDelete" to the link's record).
struct Fixture : Catalogue {
    // Declared ahead of the link, which is built on its address; members are destroyed in reverse
    // order, so the link goes before the source it points to.
    TDataSource source{&table};
    RecordingLink link{&source};
    int afterPosts = 0;
    int afterDeletes = 0;

    // Both handlers capture this, so a fixture must stay where it was built: a copy would go on
    // counting into the original. They write into the link's record so that a test can see where
    // the event falls among the notifications.
    Fixture() {
        table.afterPost = [this](TClientDataSet&) {
            ++afterPosts;
            link.events.push_back("AfterPost");
        };
        table.afterDelete = [this](TClientDataSet&) {
            ++afterDeletes;
            link.events.push_back("AfterDelete");
        };
    }

    // The dash tells "no current record" from a current record whose Name is empty, which a
    // freshly inserted record has and which gives "".
    std::string current() { return table.recNo() > 0 ? name.asString() : "-"; }
};

// The message of the exception that `action` raises; empty when it raises none.
template <class Action>
std::string messageOf(Action&& action) {
    // Exceptions of other types pass through and fail the test. An exception with an empty message
    // could not be told from success.
    try {
        action();
    } catch (const base::Exception& error) {
        return error.message();
    }
    return {};
}

// The way a record is reached matters as much as the record, because moves set or clear the bof
// and eof flags: AtEnd is reached by last, which sets eof, while Middle is reached by next, which
// leaves both flags clear.
enum class Setup {
    Closed,
    Empty,
    AtFirst,          // records a, b, c; a current
    Middle,           // b current after next
    AtEnd,            // c current after last
    Editing,          // b in edit mode, unchanged
    EditingModified,  // b in edit mode, Name assigned "B"
    Inserting,        // a new record before b, unchanged
    InsertingModified,
    InsertingAtFirst,  // a new record before a, the first record
    InsertingAtEnd,    // a new record before c, reached by last
    InsertingEmpty,    // a new record in an empty table
};

// Expects a fixture that has not been opened. The steps run in a fixed order: open, move, start
// editing or inserting, then assign the Name, since a field can be assigned only once the record
// is in edit or insert mode.
void prepare(Fixture& f, Setup setup) {
    switch (setup) {
    case Setup::Closed:
        return;
    case Setup::Empty:
        f.open(TClientDataSet::initialPacket());
        break;
    case Setup::InsertingEmpty:
        f.open(TClientDataSet::initialPacket());
        f.table.insert();
        break;
    default:
        f.openWithNames({"a", "b", "c"});
        if (setup == Setup::AtEnd || setup == Setup::InsertingAtEnd) {
            // Sets eof, which the insert that follows for InsertingAtEnd does not clear; the cases
            // for that setup depend on the flag.
            f.table.last();
        } else if (setup != Setup::AtFirst && setup != Setup::InsertingAtFirst) {
            // Takes the remaining setups from a to b and clears bof, so that a flag found set
            // afterwards comes from the operation under test.
            f.table.next();
        }
        if (setup == Setup::Editing || setup == Setup::EditingModified) f.table.edit();
        // A new record goes before the current one. From b the rows become a, "", b, c and the new
        // record is number 2; from c, reached by last, it is number 3.
        if (setup == Setup::Inserting || setup == Setup::InsertingModified || setup == Setup::InsertingAtFirst ||
            setup == Setup::InsertingAtEnd)
            f.table.insert();
        if (setup == Setup::EditingModified) f.name.setAsString("B");
        if (setup == Setup::InsertingModified) f.name.setAsString("new");
    }
    // Drops the events of the preparation itself, so that what a test takes later was sent by its
    // own operation.
    f.link.take();
}

using Operation = void (TClientDataSet::*)();

// The two counts come last and default to 0, so a case without a post or deletion leaves them out.
// A deletion has to spell out the zero posts before it, as in {"a", "c"}, 0, 1.
struct OperationCase {
    const char* name;
    Setup setup;
    Operation operation;
    std::string message;  // empty: none
    DataSetState state;
    bool bof;
    bool eof;
    int recNo;
    std::string current;             // the current record's Name, "-" without one
    std::vector<std::string> names;  // the rows afterwards
    int afterPosts = 0;
    int afterDeletes = 0;
};

const std::vector<std::string> kAbc = {"a", "b", "c"};
constexpr auto B = DataSetState::Browse;
constexpr auto E = DataSetState::Edit;
constexpr auto I = DataSetState::Insert;
constexpr auto C = DataSetState::Closed;

// The columns after the message are state, bof, eof, record number, current Name and the rows.
// Compare two cases that both end at record 3. InsertingNext drops the unchanged new record, so
// the rows are a, b, c and the move from b finds c. InsertingModifiedNext posts it first, so the
// rows are a, new, b, c and the move from record 2 finds b. A move that just reaches the last
// record leaves eof clear, as in MiddleNext; it is set by last, or by a move that finds nothing
// further.
std::vector<OperationCase> operationCases() {
    using T = TClientDataSet;
    // clang-format off
    return {
        // A closed table refuses everything but cancel, which does nothing.
        {"ClosedFirst", Setup::Closed, &T::first, kClosed, C, true, true, 0, "-", {}},
        {"ClosedPrior", Setup::Closed, &T::prior, kClosed, C, true, true, 0, "-", {}},
        {"ClosedNext", Setup::Closed, &T::next, kClosed, C, true, true, 0, "-", {}},
        {"ClosedLast", Setup::Closed, &T::last, kClosed, C, true, true, 0, "-", {}},
        {"ClosedInsert", Setup::Closed, &T::insert, kClosed, C, true, true, 0, "-", {}},
        {"ClosedEdit", Setup::Closed, &T::edit, kClosed, C, true, true, 0, "-", {}},
        {"ClosedPost", Setup::Closed, &T::post, kNotEditing, C, true, true, 0, "-", {}},
        {"ClosedCancel", Setup::Closed, &T::cancel, "", C, true, true, 0, "-", {}},
        {"ClosedDelete", Setup::Closed, &T::deleteRecord, kClosed, C, true, true, 0, "-", {}},
        {"ClosedRefresh", Setup::Closed, &T::refresh, kClosed, C, true, true, 0, "-", {}},
        {"ClosedMerge", Setup::Closed, &T::mergeChangeLog, kClosed, C, true, true, 0, "-", {}},
        // An empty table: both flags stay set; edit inserts.
        {"EmptyFirst", Setup::Empty, &T::first, "", B, true, true, 0, "-", {}},
        {"EmptyPrior", Setup::Empty, &T::prior, "", B, true, true, 0, "-", {}},
        {"EmptyNext", Setup::Empty, &T::next, "", B, true, true, 0, "-", {}},
        {"EmptyLast", Setup::Empty, &T::last, "", B, true, true, 0, "-", {}},
        {"EmptyInsert", Setup::Empty, &T::insert, "", I, true, true, 1, "", {""}},
        {"EmptyEdit", Setup::Empty, &T::edit, "", I, true, true, 1, "", {""}},
        {"EmptyPost", Setup::Empty, &T::post, kNotEditing, B, true, true, 0, "-", {}},
        {"EmptyCancel", Setup::Empty, &T::cancel, "", B, true, true, 0, "-", {}},
        {"EmptyDelete", Setup::Empty, &T::deleteRecord, kEmpty, B, true, true, 0, "-", {}},
        {"EmptyRefresh", Setup::Empty, &T::refresh, kNoPacket, B, true, true, 0, "-", {}},
        // Moves in browse mode.
        {"FirstPrior", Setup::AtFirst, &T::prior, "", B, true, false, 1, "a", kAbc},
        {"FirstNext", Setup::AtFirst, &T::next, "", B, false, false, 2, "b", kAbc},
        {"FirstLast", Setup::AtFirst, &T::last, "", B, false, true, 3, "c", kAbc},
        {"MiddleFirst", Setup::Middle, &T::first, "", B, true, false, 1, "a", kAbc},
        {"MiddlePrior", Setup::Middle, &T::prior, "", B, false, false, 1, "a", kAbc},
        {"MiddleNext", Setup::Middle, &T::next, "", B, false, false, 3, "c", kAbc},
        {"EndNext", Setup::AtEnd, &T::next, "", B, false, true, 3, "c", kAbc},
        {"EndPrior", Setup::AtEnd, &T::prior, "", B, false, false, 2, "b", kAbc},
        // Editing operations in browse mode.
        {"MiddleInsert", Setup::Middle, &T::insert, "", I, false, false, 2, "", {"a", "", "b", "c"}},
        // Insert is no move: the at-end flag found on the last record stays set.
        {"EndInsert", Setup::AtEnd, &T::insert, "", I, false, true, 3, "", {"a", "b", "", "c"}},
        {"FirstInsert", Setup::AtFirst, &T::insert, "", I, true, false, 1, "", {"", "a", "b", "c"}},
        {"MiddleEdit", Setup::Middle, &T::edit, "", E, false, false, 2, "b", kAbc},
        {"MiddlePost", Setup::Middle, &T::post, kNotEditing, B, false, false, 2, "b", kAbc},
        {"MiddleCancel", Setup::Middle, &T::cancel, "", B, false, false, 2, "b", kAbc},
        {"MiddleDelete", Setup::Middle, &T::deleteRecord, "", B, false, false, 2, "c", {"a", "c"}, 0, 1},
        {"FirstDelete", Setup::AtFirst, &T::deleteRecord, "", B, true, false, 1, "b", {"b", "c"}, 0, 1},
        {"EndDelete", Setup::AtEnd, &T::deleteRecord, "", B, false, true, 2, "b", {"a", "b"}, 0, 1},
        {"MiddleRefresh", Setup::Middle, &T::refresh, kNoPacket, B, false, false, 2, "b", kAbc},
        // Edit mode: the finish-edit step cancels an unchanged record, posts a changed one.
        {"EditingFirst", Setup::Editing, &T::first, "", B, true, false, 1, "a", kAbc},
        {"EditingNext", Setup::Editing, &T::next, "", B, false, false, 3, "c", kAbc},
        {"EditingInsert", Setup::Editing, &T::insert, "", I, false, false, 2, "", {"a", "", "b", "c"}},
        {"EditingEdit", Setup::Editing, &T::edit, "", E, false, false, 2, "b", kAbc},
        {"EditingPost", Setup::Editing, &T::post, "", B, false, false, 2, "b", kAbc, 1},
        {"EditingCancel", Setup::Editing, &T::cancel, "", B, false, false, 2, "b", kAbc},
        {"EditingDelete", Setup::Editing, &T::deleteRecord, "", B, false, false, 2, "c", {"a", "c"}, 0, 1},
        {"EditingRefresh", Setup::Editing, &T::refresh, kNoPacket, B, false, false, 2, "b", kAbc},
        {"ModifiedNext", Setup::EditingModified, &T::next, "", B, false, false, 3, "c", {"a", "B", "c"}, 1},
        {"ModifiedLast", Setup::EditingModified, &T::last, "", B, false, true, 3, "c", {"a", "B", "c"}, 1},
        {"ModifiedInsert", Setup::EditingModified, &T::insert, "", I, false, false, 2, "", {"a", "", "B", "c"}, 1},
        {"ModifiedPost", Setup::EditingModified, &T::post, "", B, false, false, 2, "B", {"a", "B", "c"}, 1},
        {"ModifiedCancel", Setup::EditingModified, &T::cancel, "", B, false, false, 2, "b", kAbc},
        {"ModifiedDelete", Setup::EditingModified, &T::deleteRecord, "", B, false, false, 2, "c", {"a", "c"}, 0, 1},
        // The after-post event did not merge here, so refresh finds changes.
        {"ModifiedRefresh", Setup::EditingModified, &T::refresh, kApplyUpdates, B, false, false, 2, "B",
         {"a", "B", "c"}, 1},
        // Insert mode: a posted new record stands where it was inserted.
        {"InsertingPost", Setup::Inserting, &T::post, "", B, false, false, 2, "", {"a", "", "b", "c"}, 1},
        {"InsertingCancel", Setup::Inserting, &T::cancel, "", B, false, false, 2, "b", kAbc},
        {"InsertingDelete", Setup::Inserting, &T::deleteRecord, "", B, false, false, 2, "b", kAbc},
        {"InsertingNext", Setup::Inserting, &T::next, "", B, false, false, 3, "c", kAbc},
        {"InsertingPrior", Setup::Inserting, &T::prior, "", B, false, false, 1, "a", kAbc},
        {"InsertingEdit", Setup::Inserting, &T::edit, "", I, false, false, 2, "", {"a", "", "b", "c"}},
        {"InsertingInsert", Setup::Inserting, &T::insert, "", I, false, false, 2, "", {"a", "", "b", "c"}},
        {"InsertingModifiedNext", Setup::InsertingModified, &T::next, "", B, false, false, 3, "b",
         {"a", "new", "b", "c"}, 1},
        {"InsertingModifiedFirst", Setup::InsertingModified, &T::first, "", B, true, false, 1, "a",
         {"a", "new", "b", "c"}, 1},
        {"InsertingModifiedDelete", Setup::InsertingModified, &T::deleteRecord, "", B, false, false, 2, "b", kAbc},
        {"InsertingModifiedInsert", Setup::InsertingModified, &T::insert, "", I, false, false, 2, "",
         {"a", "", "new", "b", "c"}, 1},
        // Neither post nor cancel moves: the flags set before the insert stay.
        {"InsertingAtEndCancel", Setup::InsertingAtEnd, &T::cancel, "", B, false, true, 3, "c", kAbc},
        {"InsertingAtEndPost", Setup::InsertingAtEnd, &T::post, "", B, false, true, 3, "", {"a", "b", "", "c"}, 1},
        {"InsertingAtEndDelete", Setup::InsertingAtEnd, &T::deleteRecord, "", B, false, true, 3, "c", kAbc},
        {"InsertingAtEndPrior", Setup::InsertingAtEnd, &T::prior, "", B, false, false, 2, "b", kAbc},
        {"InsertingAtFirstCancel", Setup::InsertingAtFirst, &T::cancel, "", B, true, false, 1, "a", kAbc},
        {"InsertingAtFirstPost", Setup::InsertingAtFirst, &T::post, "", B, true, false, 1, "", {"", "a", "b", "c"}, 1},
        {"InsertingEmptyPost", Setup::InsertingEmpty, &T::post, "", B, false, false, 1, "", {""}, 1},
        {"InsertingEmptyCancel", Setup::InsertingEmpty, &T::cancel, "", B, true, true, 0, "-", {}},
        {"InsertingEmptyFirst", Setup::InsertingEmpty, &T::first, "", B, true, true, 0, "-", {}},
        {"InsertingEmptyDelete", Setup::InsertingEmpty, &T::deleteRecord, "", B, true, true, 0, "-", {}},
    };
    // clang-format on
}

// Covers the result of an operation but not its notifications, which EachOperationSendsItsSequence
// checks.
TEST(RecordOperations, EveryOperationInEveryMode) {
    for (const OperationCase& c : operationCases()) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps the flags, the counters and the change log of one
        // case out of the next.
        Fixture f;
        prepare(f, c.setup);
        EXPECT_EQ(c.message, messageOf([&] { (f.table.*c.operation)(); }));
        EXPECT_EQ(c.state, f.table.state());
        EXPECT_EQ(c.bof, f.table.bof());
        EXPECT_EQ(c.eof, f.table.eof());
        // Record numbers start at 1 and count a record being inserted; 0 means that there is no
        // current record.
        EXPECT_EQ(c.recNo, f.table.recNo());
        EXPECT_EQ(c.current, f.current());
        EXPECT_EQ(c.names, f.names());
        EXPECT_EQ(c.afterPosts, f.afterPosts);
        EXPECT_EQ(c.afterDeletes, f.afterDeletes);
        // Holds even for cases that end in edit or insert mode, because there the record has just
        // been started or was never assigned to. EditingModified is left by all its operations,
        // through a post, a cancel or a deletion.
        EXPECT_FALSE(f.table.modified());
    }
}

TEST(RecordOperations, ErrorsAreDatabaseErrorsOfTheirKind) {
    Fixture f;
    EXPECT_THROW(f.table.first(), base::EDatabaseError);
    f.open(TClientDataSet::initialPacket());
    try {
        f.table.deleteRecord();
        FAIL();
    } catch (const base::EDBClient&) {
        // Handlers are tried in the order written, so this one has to stand before the handler for
        // EDatabaseError to catch an engine error that is also a database error.
        FAIL() << "the table's own message is no engine error";
    } catch (const base::EDatabaseError& error) {
        // The handler would accept a derived class as well; comparing the class name pins the
        // exact type.
        EXPECT_STREQ("EDatabaseError", error.className());
    }
}

// The action is a function and not a member pointer, because some cases need arguments, assign a
// field or swallow an expected error.
struct SequenceCase {
    const char* name;
    Setup setup;
    std::function<void(Fixture&)> action;
    std::vector<std::string> events;
};

// Longer sequences are built from shorter ones. In NextPostsChanged, the move sends fe and wb to
// finish the edit, the post that follows sends its own wb, fe, sc, dc and AfterPost, and the move
// ends with Scrolled. In NextCancelsUnchanged, the middle part is the fe, sc, dc of cancel. The
// refresh cases wrap the call in messageOf because refresh fails there; the dc it sends before
// failing is still expected.
std::vector<SequenceCase> sequenceCases() {
    const std::string fe = "FinishEditNotice", wb = "WriteBackRequest", sc = "StateChanged", dc = "DataSetChanged";
    // clang-format off
    return {
        {"Open", Setup::Closed, [](Fixture& f) { f.open(TClientDataSet::initialPacket()); }, {sc}},
        {"Close", Setup::Editing, [](Fixture& f) { f.table.close(); }, {sc}},
        {"First", Setup::Middle, [](Fixture& f) { f.table.first(); }, {fe, dc}},
        {"Last", Setup::Middle, [](Fixture& f) { f.table.last(); }, {fe, dc}},
        {"Next", Setup::Middle, [](Fixture& f) { f.table.next(); }, {fe, "Scrolled"}},
        {"NextAtEnd", Setup::AtEnd, [](Fixture& f) { f.table.next(); }, {fe, "Scrolled"}},
        {"Prior", Setup::Middle, [](Fixture& f) { f.table.prior(); }, {fe, "Scrolled"}},
        {"MoveByZero", Setup::Middle, [](Fixture& f) { f.table.moveBy(0); }, {fe}},
        {"Insert", Setup::Middle, [](Fixture& f) { f.table.insert(); }, {fe, sc, dc}},
        {"Edit", Setup::Middle, [](Fixture& f) { f.table.edit(); }, {fe, sc, "RecordChanged"}},
        {"EditOnEmpty", Setup::Empty, [](Fixture& f) { f.table.edit(); }, {fe, sc, dc}},
        {"EditWhileEditing", Setup::Editing, [](Fixture& f) { f.table.edit(); }, {}},
        {"AssignName", Setup::Editing, [](Fixture& f) { f.name.setAsString("x"); }, {"FieldChanged:Name"}},
        {"Post", Setup::Editing, [](Fixture& f) { f.table.post(); }, {wb, fe, sc, dc, "AfterPost"}},
        {"Cancel", Setup::Editing, [](Fixture& f) { f.table.cancel(); }, {fe, sc, dc}},
        {"CancelInBrowseMode", Setup::Middle, [](Fixture& f) { f.table.cancel(); }, {}},
        {"Delete", Setup::Middle, [](Fixture& f) { f.table.deleteRecord(); }, {fe, dc, "AfterDelete"}},
        {"DeleteWhileEditing", Setup::Editing, [](Fixture& f) { f.table.deleteRecord(); },
         {fe, sc, dc, "AfterDelete"}},
        {"DeleteWhileInserting", Setup::Inserting, [](Fixture& f) { f.table.deleteRecord(); }, {fe, sc, dc}},
        {"NextCancelsUnchanged", Setup::Editing, [](Fixture& f) { f.table.next(); },
         {fe, wb, fe, sc, dc, "Scrolled"}},
        {"NextPostsChanged", Setup::EditingModified, [](Fixture& f) { f.table.next(); },
         {fe, wb, wb, fe, sc, dc, "AfterPost", "Scrolled"}},
        {"InsertPostsChanged", Setup::EditingModified, [](Fixture& f) { f.table.insert(); },
         {fe, wb, wb, fe, sc, dc, "AfterPost", sc, dc}},
        {"Refresh", Setup::Middle, [](Fixture& f) { messageOf([&] { f.table.refresh(); }); }, {fe, dc}},
        {"RefreshWhileEditing", Setup::EditingModified, [](Fixture& f) { messageOf([&] { f.table.refresh(); }); },
         {fe, wb, wb, fe, sc, dc, "AfterPost", dc}},
        {"Merge", Setup::Middle, [](Fixture& f) { f.table.mergeChangeLog(); }, {fe}},
        {"WritePacket", Setup::Middle, [](Fixture& f) { f.table.dataPacket(); }, {fe}},
    };
    // clang-format on
}

// The comparison covers order and repetition, so an added, missing or swapped notification fails
// the case, even when the final state of the table is right.
TEST(Notifications, EachOperationSendsItsSequence) {
    for (const SequenceCase& c : sequenceCases()) {
        SCOPED_TRACE(c.name);
        Fixture f;
        prepare(f, c.setup);
        c.action(f);
        EXPECT_EQ(c.events, f.link.take());
    }
}

// A control may hold a value that it hands over only when asked. The finish-edit step must
// therefore decide between post and cancel after the write-back request; deciding before it would
// drop this still unchanged record along with the image.
TEST(FinishEditStep, AWriteBackThatAssignsAFieldMakesItPost) {
    Fixture f;
    prepare(f, Setup::Inserting);
    int writeBacks = 0;
    f.link.onEvent = [&](DataEvent event, TField*) {
        // Assigns on the first request alone. The request that the post itself sends is counted
        // but changes nothing.
        if (event == DataEvent::WriteBackRequest && writeBacks++ == 0) f.image.setBytes({'B', 'M'});
    };
    f.table.next();
    EXPECT_EQ(1, f.afterPosts);
    // The three prepared records and the posted one; a cancel would have left three.
    EXPECT_EQ(4, f.table.recordCount());
    // The move has gone on to record 3, so the test returns to the row where the new record was
    // posted.
    f.table.setRecNo(2);
    EXPECT_EQ("(BLOB)", f.image.displayText());
}

// The record is posted before the event runs, so an error in the event cannot undo the post; it
// can only keep the rest of the operation from happening. Edit and deleteRecord are not in the
// list because neither posts a changed record: edit does nothing while editing, and a deletion
// discards the changes.
TEST(FinishEditStep, AFailedAfterPostStopsTheOperationThatStartedIt) {
    using T = TClientDataSet;
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"first", &T::first},
        {"prior", &T::prior},
        {"next", &T::next},
        {"last", &T::last},
        {"insert", &T::insert},
        {"refresh", &T::refresh},
        {"merge", &T::mergeChangeLog},
    };
    for (const auto& named : operations) {
        SCOPED_TRACE(named.first);
        const Operation operation = named.second;
        Fixture f;
        prepare(f, Setup::EditingModified);
        // Replaces the fixture's counting handler, so afterPosts stays at 0 here and the change
        // count shows the post instead.
        f.table.afterPost = [](TClientDataSet&) { throw base::EFCreateError("Cannot create file /x/Immagini.cds"); };
        EXPECT_EQ("Cannot create file /x/Immagini.cds", messageOf([&] { (f.table.*operation)(); }));
        // Posted and in browse mode, but the operation itself did not take place.
        EXPECT_EQ(DataSetState::Browse, f.table.state());
        // Still on the posted record: first or prior would have given 1, next or last 3.
        EXPECT_EQ(2, f.table.recNo());
        EXPECT_EQ((std::vector<std::string>{"a", "B", "c"}), f.names());
        // The post is logged and stays logged. For the merge case this shows that the merge did
        // not run, as it would have brought the count to 0.
        EXPECT_EQ(1, f.table.changeCount());
    }
}

// The write-back request comes before the record is stored, so an error there must leave the edit
// open with its values, and the user can correct them or cancel.
TEST(FinishEditStep, AFailedWriteBackLeavesTheRecordBeingEdited) {
    Fixture f;
    prepare(f, Setup::EditingModified);
    f.link.onEvent = [](DataEvent event, TField*) {
        if (event == DataEvent::WriteBackRequest) throw base::EInvalidGraphic("Bitmap image is not valid");
    };
    EXPECT_EQ("Bitmap image is not valid", messageOf([&] { f.table.next(); }));
    EXPECT_EQ(DataSetState::Edit, f.table.state());
    EXPECT_TRUE(f.table.modified());
    EXPECT_EQ("B", f.name.asString());
    EXPECT_EQ(0, f.afterPosts);
}

// By the time controls are told of the change, the record is already posted. The after-post event,
// where a program can save the table, must run even if a control throws, and the control's error
// is passed on afterwards.
TEST(Post, AControlFailingToShowThePostedRecordDoesNotKeepItFromBeingSaved) {
    Fixture f;
    prepare(f, Setup::EditingModified);
    f.link.onEvent = [](DataEvent event, TField*) {
        if (event == DataEvent::DataSetChanged) throw base::EInvalidGraphic("Bitmap image is not valid");
    };
    EXPECT_EQ("Bitmap image is not valid", messageOf([&] { f.table.post(); }));
    EXPECT_EQ(1, f.afterPosts);
    EXPECT_EQ(DataSetState::Browse, f.table.state());
    EXPECT_EQ("B", f.name.asString());

    // The after-post event's own error is the one that reaches the user.
    f.table.afterPost = [](TClientDataSet&) { throw base::EFCreateError("Cannot create file f"); };
    // The link still throws on DataSetChanged, but edit on a record does not send that event, so
    // it succeeds. The post then meets two errors, first the link's and then the handler's, and
    // the handler's must win.
    f.table.edit();
    EXPECT_EQ("Cannot create file f", messageOf([&] { f.table.post(); }));
}

// What a post replaces goes to the releaser when there is one, at once when there is none; the
// values posted stay the record's.
TEST(Post, TheValuesThatAPostReplacesGoToTheReleaserOrAtOnce) {
    for (const bool withReleaser : {false, true}) {
        SCOPED_TRACE(withReleaser ? "with a releaser" : "without");
        Fixture f;
        std::vector<std::shared_ptr<const void>> released;
        // Keeping the pointers in a list stands in for a releaser that drops them later, so the
        // test decides when the replaced values end.
        if (withReleaser) f.table.releaser = [&](std::shared_ptr<const void> values) { released.push_back(values); };
        f.openWithNames({"a"});
        // The value shares ownership of its 5000 bytes through the pointer, which lets the test
        // follow the lifetime of exactly this block.
        const auto picture = [](std::uint8_t seed) {
            auto bytes = std::make_shared<const Bytes>(Bytes(5000, seed));
            return SharedBytes(bytes, bytes->data(), bytes->size());
        };
        f.table.edit();
        f.image.setValue(picture(1));
        f.table.post();
        EXPECT_TRUE(released.empty()) << "the record held no values in memory before";
        // A weak pointer watches the first picture without keeping it alive; a shared one would
        // make the expiry checks below meaningless.
        std::weak_ptr<const void> first = f.image.value().owner();
        f.table.edit();
        f.image.setValue(picture(2));
        f.table.post();
        // Without a releaser nothing owns the first picture once the post has replaced it. With
        // one, the list holds the last reference until it is cleared.
        EXPECT_EQ(first.expired(), !withReleaser);
        EXPECT_EQ(released.size(), withReleaser ? 1u : 0u);
        released.clear();
        EXPECT_TRUE(first.expired());
        EXPECT_EQ(f.image.bytes().size(), 5000u);
        // Each byte of a picture is its seed, so 2 shows that the second picture is in place after
        // the first has gone.
        EXPECT_EQ(f.image.bytes()[0], 2);
    }
}

// The value is refused when it is assigned, not at the post. The record keeps its old size, does
// not count as modified and no control is told of a change.
TEST(Post, AValueTheColumnCannotHoldIsRefusedByTheEngine) {
    Fixture f;
    prepare(f, Setup::Editing);
    EXPECT_EQ("A value of 3 bytes does not fit column 'Size', which holds exactly 8", messageOf([&] {
                  f.table.setFieldValue(f.size, SharedBytes(Bytes{1, 2, 3}), false);
              }));
    EXPECT_FALSE(f.table.modified());
    EXPECT_EQ("2 Bytes", f.size.displayText());
    EXPECT_TRUE(f.link.take().empty());
}

// Closing discards the edit in progress without posting it, while records posted earlier stay with
// the table. So "new" is there after the next open and "lost" is not.
TEST(Open, ClosingKeepsTheRecordsForTheNextOpen) {
    Fixture f;
    prepare(f, Setup::Middle);
    f.table.insert();
    f.name.setAsString("new");
    f.table.post();
    f.table.edit();
    f.name.setAsString("lost");
    f.link.take();

    f.table.close();
    EXPECT_EQ((std::vector<std::string>{"StateChanged"}), f.link.take());
    EXPECT_FALSE(f.table.active());
    // The one post is that of "new"; closing added none.
    EXPECT_EQ(1, f.afterPosts);
    EXPECT_TRUE(f.name.isNull());
    // Closing unbinds the fields from their columns; until the next open a field has index -1 and
    // reads as null.
    EXPECT_EQ(-1, f.name.columnIndex());
    EXPECT_EQ(0, f.table.recordCount());

    f.table.open();
    EXPECT_EQ((std::vector<std::string>{"a", "new", "b", "c"}), f.names());
    EXPECT_EQ(1, f.table.recNo());
    EXPECT_TRUE(f.table.bof());
    // The post of "new" was logged and never merged, yet the reopened table starts with an empty
    // log.
    EXPECT_EQ(0, f.table.changeCount());

    f.table.open();  // already open: nothing happens
    // Covers both calls of open: the first sent the one event, the second sent nothing.
    EXPECT_EQ((std::vector<std::string>{"StateChanged"}), f.link.take());

    f.table.close();
    // Data given to a closed table takes the place of the kept records at the next open.
    f.table.setData(SharedBytes(TClientDataSet::initialPacket()));
    f.table.open();
    EXPECT_TRUE(f.table.isEmpty());
    EXPECT_TRUE(f.table.bof() && f.table.eof());

    f.table.close();
    f.table.setData(SharedBytes());
    EXPECT_EQ(kNoPacket, messageOf([&] { f.table.open(); }));
    TClientDataSet neverGiven;
    EXPECT_EQ(kNoPacket, messageOf([&] { neverGiven.open(); }));
}

TEST(Open, FieldsAreBoundToTheirColumnsOrTheTableStaysClosed) {
    struct Case {
        const char* name;
        std::vector<Bytes> columns;
        std::string message;
    };
    // When several fields do not fit, the first in the order of the fields is reported: in
    // ImageFirst both Name and Size have the wrong type, and the message speaks of Name. Columns
    // are matched by name without regard to case, so the last case binds Image to the column
    // IMAGE.
    const std::vector<Case> cases = {
        {"NoName", {imageColumn(), sizeColumn()}, "ClientDataSet1: Field 'Name' not found"},
        {"NoColumns", {}, "ClientDataSet1: Field 'Image' not found"},
        {"SizeInteger",
         {imageColumn(), nameColumn(), column("Size", 4, 0x01)},
         "ClientDataSet1: Type mismatch for field 'Size', expecting: LargeInt actual: Integer"},
        {"ImageFirst",
         {imageColumn(), column("Name", 8, 0x01), column("Size", 4, 0x01)},
         "ClientDataSet1: Type mismatch for field 'Name', expecting: String actual: LargeInt"},
        {"ColumnOrderIsFree",
         {sizeColumn(), column("IMAGE", 4, 0x4B, {property("SUBTYPE", 2, 0x49, lengthThen(text("Binary"), 2))}),
          nameColumn()},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(c.message, messageOf([&] { f.open(packet(c.columns)); }));
        EXPECT_EQ(c.message.empty(), f.table.active());
        // In the one case that opens, the columns stand as Size, IMAGE, Name, which gives Name the
        // index 2.
        EXPECT_EQ(c.message.empty() ? 2 : -1, f.name.columnIndex());
        // A failed open sends no event, so controls never see a table that is half open.
        EXPECT_EQ(c.message.empty() ? std::vector<std::string>{"StateChanged"} : std::vector<std::string>{},
                  f.link.take());
    }
}

TEST(Navigation, MoveByAndRecordNumbers) {
    Fixture f;
    f.openWithNames({"a", "b", "c", "d"});
    // The result is the number of records actually moved, negative towards the start. The calls
    // build on each other: from a by 2 to c, then by 5 with just d left, which gives 1 and sets
    // eof.
    EXPECT_EQ(2, f.table.moveBy(2));
    EXPECT_EQ("c", f.current());
    EXPECT_FALSE(f.table.bof() || f.table.eof());
    EXPECT_EQ(1, f.table.moveBy(5));  // stops at the last record and finds no further one
    EXPECT_TRUE(f.table.eof());
    EXPECT_EQ(0, f.table.moveBy(1));
    // From d back to a is exactly three records, so the whole move succeeds.
    EXPECT_EQ(-3, f.table.moveBy(-3));
    EXPECT_FALSE(f.table.bof());  // reached the first record, but found it
    EXPECT_EQ(0, f.table.moveBy(-1));
    EXPECT_TRUE(f.table.bof());

    // A move to a record number sets the flag of the first or the last record, as first and last do.
    struct Case {
        int recordNumber;
        int recNo;
        bool bof;
        bool eof;
    };
    // Numbers outside the table are brought to its nearest end: 99 gives record 4 of 4, and 0
    // gives record 1. The cases run on one table, so the order also shows that a move to the
    // middle clears a flag set before it.
    for (const Case& c : {Case{3, 3, false, false}, Case{99, 4, false, true}, Case{2, 2, false, false},
                          Case{0, 1, true, false}, Case{4, 4, false, true}, Case{1, 1, true, false}}) {
        SCOPED_TRACE(c.recordNumber);
        f.table.setRecNo(c.recordNumber);
        EXPECT_EQ(c.recNo, f.table.recNo());
        EXPECT_EQ(c.bof, f.table.bof());
        EXPECT_EQ(c.eof, f.table.eof());
    }
    // Rows count from 0 and record numbers from 1, so record 1 is row 0.
    EXPECT_EQ(0, f.table.currentRow());

    // On the first record already, found by a move by one: the move to record 1 sets the flag.
    f.table.next();
    f.table.prior();
    ASSERT_FALSE(f.table.bof());
    f.link.take();
    f.table.setRecNo(1);
    EXPECT_TRUE(f.table.bof());
    // The record stays the same, but bof changes, and controls are told so that they can follow
    // the flag. The repeated call below changes nothing and sends just the notice.
    EXPECT_EQ((std::vector<std::string>{"FinishEditNotice", "Scrolled"}), f.link.take());
    f.table.setRecNo(1);
    EXPECT_EQ((std::vector<std::string>{"FinishEditNotice"}), f.link.take());

    Fixture single;
    single.openWithNames({"only"});
    single.table.last();
    // Record 1 is both first and last here. The first record takes precedence, and the eof that
    // last had set is cleared.
    single.table.setRecNo(1);
    EXPECT_TRUE(single.table.bof());
    EXPECT_FALSE(single.table.eof());  // both flags stand for an empty table
}

// A record being inserted has a row but is not yet a record: recordCount leaves it out, rowCount
// includes it, and the rows after it shift down by one.
TEST(Rows, TheGridSeesTheRecordBeingInsertedInItsRow) {
    Fixture f;
    prepare(f, Setup::InsertingModified);
    EXPECT_EQ(3, f.table.recordCount());
    EXPECT_EQ(4, f.table.rowCount());
    EXPECT_EQ(1, f.table.currentRow());
    EXPECT_EQ((std::vector<std::string>{"a", "new", "b", "c"}), f.names());
    {
        // While a scope lives, the fields read from its row; when it ends, they read from the row
        // that was in force before it. Scopes must therefore end in the reverse order of their
        // start, as nested blocks ensure.
        TClientDataSet::ReadRowScope outer(f.table, 3);
        EXPECT_EQ("c", f.name.asString());
        {
            TClientDataSet::ReadRowScope inner(f.table, 0);
            EXPECT_EQ("a", f.name.asString());
        }
        EXPECT_EQ("c", f.name.asString());
        // There are four rows, 0 to 3, so row 4 does not exist; its fields read as null and no
        // error is raised.
        TClientDataSet::ReadRowScope beyond(f.table, 4);
        EXPECT_TRUE(f.name.isNull());
    }
    // With both scopes gone, the fields show the current record again, including its value that is
    // not posted yet.
    EXPECT_EQ("new", f.name.asString());
    EXPECT_TRUE(f.link.take().empty());  // reading rows sends nothing

    Fixture closed;
    EXPECT_EQ(0, closed.table.rowCount());
    EXPECT_EQ(-1, closed.table.currentRow());
}

TEST(Append, TheNewRecordStandsAfterTheLast) {
    Fixture f;
    f.openWithNames({"a", "b"});
    f.link.take();
    f.table.append();
    EXPECT_EQ(DataSetState::Insert, f.table.state());
    // The existing records hold rows 0 and 1. Insert on the last record would have taken row 1 and
    // pushed b down.
    EXPECT_EQ(2, f.table.currentRow());
    EXPECT_EQ((std::vector<std::string>{"FinishEditNotice", "StateChanged", "DataSetChanged"}), f.link.take());
    // After an insert, cancel returns to the record that the new one stood before. An appended
    // record has none behind it, so the last record becomes current.
    f.table.cancel();  // nothing stands at the new record's place any more
    EXPECT_EQ("b", f.current());

    // Starting from the first record shows that append does not depend on the current position.
    f.table.first();
    f.table.append();
    f.name.setAsString("z");
    f.table.post();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "z"}), f.names());
    EXPECT_EQ("z", f.current());
    EXPECT_TRUE(f.table.eof());

    Fixture empty;
    empty.open(TClientDataSet::initialPacket());
    empty.table.append();
    empty.name.setAsString("only");
    empty.table.post();
    EXPECT_EQ((std::vector<std::string>{"only"}), empty.names());
}

TEST(Fields, LookUpMoveAndList) {
    Fixture f;
    // The lookup ignores case. A name that is not found gives a null pointer from findField and an
    // exception from fieldByName.
    EXPECT_EQ(&f.image, f.table.findField("image"));
    EXPECT_EQ(nullptr, f.table.findField("Picture"));
    EXPECT_EQ(&f.size, &f.table.fieldByName("Size"));
    EXPECT_EQ("ClientDataSet1: Field 'Picture' not found", messageOf([&] { f.table.fieldByName("Picture"); }));

    f.table.moveField(&f.size, 0);
    EXPECT_EQ((std::vector<TField*>{&f.size, &f.image, &f.name}), f.table.fields());
    // An index past the end puts the field last, so 10 acts as 2 with three fields.
    f.table.moveField(&f.size, 10);
    EXPECT_EQ((std::vector<TField*>{&f.image, &f.name, &f.size}), f.table.fields());
    {
        // A field enters the table's list when it is constructed and leaves it when it is
        // destroyed, so the end of this block brings the count from 4 back to 3.
        TStringField extra(f.table, "Extra");
        EXPECT_EQ(4u, f.table.fields().size());
    }
    EXPECT_EQ(3u, f.table.fields().size());
}

TEST(ReadOnly, EditingOperationsAreRefused) {
    Fixture f;
    prepare(f, Setup::Middle);
    // Set on a table that is already open. The refusal must come before any change of mode or
    // rows, which the last two checks confirm.
    f.table.setReadOnly(true);
    EXPECT_FALSE(f.table.canModify());
    EXPECT_EQ(kReadOnly, messageOf([&] { f.table.insert(); }));
    EXPECT_EQ(kReadOnly, messageOf([&] { f.table.edit(); }));
    EXPECT_EQ(kReadOnly, messageOf([&] { f.table.deleteRecord(); }));
    EXPECT_EQ(DataSetState::Browse, f.table.state());
    EXPECT_EQ(kAbc, f.names());
}

// The log counts operations, not differences. An unchanged edit that is posted counts, and so do
// an insertion and the deletion of that same record: three entries, although the rows end as they
// began.
TEST(ChangeLog, PostsAndDeletionsAreLoggedUntilMerged) {
    Fixture f;
    prepare(f, Setup::Middle);
    f.table.edit();
    f.table.post();
    f.table.insert();
    f.table.post();
    f.table.deleteRecord();
    EXPECT_EQ(3, f.table.changeCount());
    EXPECT_EQ(kApplyUpdates, messageOf([&] { f.table.refresh(); }));
    f.table.mergeChangeLog();
    EXPECT_EQ(0, f.table.changeCount());
    // The same call now gets past the check for changes and fails on the missing provider or
    // packet, which shows that the merge emptied the log.
    EXPECT_EQ(kNoPacket, messageOf([&] { f.table.refresh(); }));
    EXPECT_EQ(kAbc, f.names());
}

}  // namespace
}  // namespace catalogue::test
