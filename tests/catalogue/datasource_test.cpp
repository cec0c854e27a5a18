/*
 * Checks how links, a data source and a table keep each other informed: the table's events pass
 * through the source to the links attached to it. Links can be bound from either end, unbound in
 * the middle of a notification, and outlive the source, just as the source can outlive the table.
 * RecordingLink logs the names of the events it receives, and take() hands over the log and
 * empties it, so a test calls it once beforehand to discard earlier events.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CatalogueTestSupport.h"

namespace catalogue::test {
namespace {

TEST(DataSource, LinksHearTheTableInTheOrderTheyWereAttached) {
    Catalogue c;
    TDataSource source(&c.table);
    std::vector<std::string> heard;
    RecordingLink first, second, third;
    first.onEvent = [&](DataEvent, TField*) { heard.push_back("first"); };
    second.onEvent = [&](DataEvent, TField*) { heard.push_back("second"); };
    third.onEvent = [&](DataEvent, TField*) { heard.push_back("third"); };
    second.setDataSource(&source);
    first.setDataSource(&source);
    source.attach(&third);  // attaching from the source's side binds the link as well
    EXPECT_EQ(&source, third.dataSource());

    c.open(TClientDataSet::initialPacket());
    EXPECT_EQ((std::vector<std::string>{"second", "first", "third"}), heard);

    heard.clear();
    first.setDataSource(nullptr);
    source.detach(&third);
    EXPECT_EQ(nullptr, third.dataSource());
    c.table.close();
    EXPECT_EQ((std::vector<std::string>{"second"}), heard);
}

TEST(DataSource, ALinkDetachedWhileTheTableNotifiesIsNotCalled) {
    Catalogue c;
    TDataSource source(&c.table);
    RecordingLink first(&source);
    auto second = std::make_unique<RecordingLink>(&source);
    // The first link is attached first, so its handler runs before the second's turn and destroys
    // a link that the notification has yet to reach. The walk over the links has to survive losing
    // one of them.
    first.onEvent = [&](DataEvent, TField*) { second.reset(); };
    c.open(TClientDataSet::initialPacket());
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(1u, first.events.size());
}

TEST(DataSource, DestroyingEitherEndDetachesCleanly) {
    auto c = std::make_unique<Catalogue>();
    auto source = std::make_unique<TDataSource>(&c->table);
    RecordingLink link(source.get());
    { RecordingLink shortLived(source.get()); }
    c->open(TClientDataSet::initialPacket());
    EXPECT_TRUE(link.active());
    EXPECT_EQ(&c->table, link.dataSet());

    // The table closes as it goes and leaves the source without a table.
    link.take();
    c.reset();
    EXPECT_EQ((std::vector<std::string>{"StateChanged"}), link.take());
    EXPECT_EQ(nullptr, source->dataSet());
    EXPECT_FALSE(link.active());
    EXPECT_FALSE(link.edit());

    source.reset();
    EXPECT_EQ(nullptr, link.dataSource());
    EXPECT_EQ(nullptr, link.dataSet());
    EXPECT_FALSE(link.editing());
}

TEST(DataSource, AutomaticEdit) {
    Catalogue c;
    TDataSource source(&c.table);
    RecordingLink link(&source);
    EXPECT_FALSE(link.edit());  // closed: nothing to edit

    c.openWithNames({"a"});
    source.setAutoEdit(false);
    EXPECT_FALSE(link.edit());
    EXPECT_EQ(DataSetState::Browse, c.table.state());

    source.setAutoEdit(true);
    EXPECT_TRUE(link.edit());
    EXPECT_EQ(DataSetState::Edit, c.table.state());
    EXPECT_TRUE(link.editing());
    EXPECT_TRUE(link.edit());  // already editing

    c.table.cancel();
    // Deletes the only record, so that the next edit() finds an empty table.
    c.table.deleteRecord();
    EXPECT_TRUE(link.edit());  // an empty table inserts instead
    EXPECT_EQ(DataSetState::Insert, c.table.state());

    TDataSource other;
    // The link is moved to another source on the same table while the insert is still open. The
    // take() drops what the move itself reported, leaving the events of cancel() alone.
    source.setDataSet(nullptr);
    other.setDataSet(&c.table);
    link.setDataSource(&other);
    link.take();
    c.table.cancel();
    EXPECT_EQ((std::vector<std::string>{"FinishEditNotice", "StateChanged", "DataSetChanged"}), link.take());
}

}  // namespace
}  // namespace catalogue::test
