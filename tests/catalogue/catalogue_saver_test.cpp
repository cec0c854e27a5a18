// The background save: one save at a time, in order, the latest content winning; failures kept for
// the caller's thread; the lock held throughout; destruction waiting for what was asked for.
// These tests also run under ThreadSanitizer.

#include "catalogue/CatalogueSaver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CatalogueFileTesting.h"
#include "RecordingFileSystem.h"
#include "catalogue/DataPacketSink.h"
#include "catalogue/TClientDataSet.h"
#include "files/FileSystem.h"

namespace catalogue {
namespace {

using files::testing::RecordingFileSystem;
using testing::Bytes;
using testing::CatalogueTable;
using testing::outcomeOf;
using testing::patternBytes;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

CatalogueSaver::Content sending(Bytes content) {
    return [content = std::move(content)](DataPacketSink& sink) { sink.write(content); };
}

class CatalogueSaverTest : public ::testing::Test {
protected:
    CatalogueSaverTest() { writeFile(path, {}); }

    std::unique_ptr<CatalogueSaver> makeSaver() {
        return std::make_unique<CatalogueSaver>(lockCatalogue(path, fileSystem), [this] { ++news; });
    }

    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    RecordingFileSystem fileSystem;
    std::atomic<int> news{0};
};

TEST_F(CatalogueSaverTest, SavesNeverOverlapNorReorderAndTheLatestAskedForWins) {
    auto saver = makeSaver();
    const Bytes first = patternBytes(3 << 20, 1);
    fileSystem.closeGate();
    saver->save(sending(first));
    fileSystem.waitUntilASaveWaits();
    EXPECT_TRUE(saver->busy());
    // Asked for while the first save runs: only the last of them is written, after it.
    for (std::uint8_t version = 2; version <= 4; ++version) saver->save(sending(patternBytes(1000, version)));
    EXPECT_TRUE(saver->busy());
    fileSystem.openGate();
    saver->wait();

    EXPECT_FALSE(saver->busy());
    EXPECT_EQ(fileSystem.renamed(), (std::vector<Bytes>{first, patternBytes(1000, 4)}));
    EXPECT_EQ(fileSystem.mostWritersAtOnce(), 1);
    EXPECT_EQ(readFile(path), patternBytes(1000, 4));
    EXPECT_TRUE(saver->takeFailures().empty());
    // The news of the last save may come after wait() has returned; it has come once the worker ends.
    saver.reset();
    EXPECT_GE(news, 1);
}

// What the caller lets go of through the saver goes on the saver's own thread, also while a save
// runs, and before the saver is gone.
TEST_F(CatalogueSaverTest, WhatIsReleasedIsDroppedOffTheCallersThread) {
    std::atomic<int> dropped{0};
    std::atomic<bool> onTheWorker{true};
    const std::thread::id caller = std::this_thread::get_id();
    const auto object = [&] {
        return std::shared_ptr<const void>(new int(0), [&](const int* value) {
            if (std::this_thread::get_id() == caller) onTheWorker = false;
            delete value;
            ++dropped;
        });
    };
    auto saver = makeSaver();
    saver->release(object());
    fileSystem.closeGate();
    saver->save(sending(patternBytes(1000, 1)));
    fileSystem.waitUntilASaveWaits();
    saver->release(object());
    fileSystem.openGate();
    saver->wait();
    saver->release(object());
    saver.reset();
    EXPECT_EQ(dropped, 3);
    EXPECT_TRUE(onTheWorker);
}

// A save asked for while what was released is being dropped (a replaced file of a gigabyte closing)
// runs meanwhile and ends first; the drop still ends before the saver is gone.
TEST_F(CatalogueSaverTest, ASaveDoesNotWaitForWhatIsBeingDropped) {
    std::mutex mutex;
    std::condition_variable changed;
    bool dropStarted = false;
    bool saveEnded = false;
    bool saveEndedFirst = false;
    auto saver = makeSaver();
    saver->release(std::shared_ptr<const void>(new int(0), [&](const int* value) {
        std::unique_lock guard(mutex);
        dropStarted = true;
        changed.notify_all();
        // Bounded, so that a saver that waits for the drop fails the test instead of hanging it.
        saveEndedFirst = changed.wait_for(guard, std::chrono::seconds(20), [&] { return saveEnded; });
        delete value;
    }));
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return dropStarted; });
    }
    saver->save(sending(patternBytes(1000, 1)));
    saver->wait();
    {
        const std::lock_guard guard(mutex);
        saveEnded = true;
    }
    changed.notify_all();
    EXPECT_EQ(readFile(path), patternBytes(1000, 1));
    saver.reset();
    EXPECT_TRUE(saveEndedFirst);
}

// The notice runs on the worker: what it throws is kept as a failure, and the saves go on.
TEST_F(CatalogueSaverTest, AnErrorOfTheNoticeIsKeptAsAFailureAndTheSavesGoOn) {
    std::atomic<int> notices{0};
    CatalogueSaver saver(lockCatalogue(path, fileSystem), [&] {
        if (++notices == 1) throw base::EDatabaseError("the window has gone");
    });
    saver.save(sending(patternBytes(100, 1)));
    saver.wait();
    // Taken up once the first notice has ended, as the worker does one thing after the other.
    saver.save(sending(patternBytes(100, 2)));
    saver.wait();
    EXPECT_EQ(readFile(path), patternBytes(100, 2));
    std::vector<std::exception_ptr> failures = saver.takeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(failures[0]); }), "EDatabaseError: the window has gone");
}

TEST_F(CatalogueSaverTest, AFailedSaveIsKeptOnceAndTheNextSaveWritesAgain) {
    const auto saver = makeSaver();
    fileSystem.setRenamesFail(true);
    saver->save(sending(patternBytes(100, 1)));
    saver->wait();
    std::vector<std::exception_ptr> failures = saver->takeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(failures[0]); }), "EWriteError: Stream write error");
    EXPECT_TRUE(saver->takeFailures().empty());
    EXPECT_TRUE(readFile(path).empty());
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});

    fileSystem.setRenamesFail(false);
    saver->save(sending(patternBytes(100, 2)));
    saver->wait();
    EXPECT_TRUE(saver->takeFailures().empty());
    EXPECT_EQ(readFile(path), patternBytes(100, 2));
}

TEST_F(CatalogueSaverTest, HoldsTheLockThroughoutAndGoesOnlyOnceEverythingAskedForIsWritten) {
    auto saver = makeSaver();
    const std::string lockedOut = "EFOpenError: Cannot open file " + path;
    fileSystem.closeGate();
    saver->save(sending(patternBytes(100, 1)));
    fileSystem.waitUntilASaveWaits();
    saver->save(sending(patternBytes(100, 2)));
    EXPECT_EQ(outcomeOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); }), lockedOut);

    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fileSystem.openGate();
    });
    saver.reset();
    opener.join();
    EXPECT_EQ(fileSystem.renamed(), (std::vector<Bytes>{patternBytes(100, 1), patternBytes(100, 2)}));
    EXPECT_EQ(outcomeOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); }), "ok");
}

// The snapshot is written on the worker while the table goes on changing on this thread.
TEST_F(CatalogueSaverTest, ASnapshotIsTheTableAsItWasWhenTaken) {
    const auto saver = makeSaver();
    CatalogueTable catalogue;
    catalogue.table.append();
    catalogue.image.setBytes(patternBytes(2 << 20, 5));
    catalogue.name.setAsString("/pictures/first.bmp");
    catalogue.table.post();
    const Bytes taken = catalogue.table.dataPacket();

    fileSystem.closeGate();
    saver->save(catalogue.table.snapshot());
    fileSystem.waitUntilASaveWaits();
    catalogue.table.edit();
    catalogue.name.setAsString("/pictures/renamed.bmp");
    catalogue.image.setBytes(patternBytes(100, 6));
    catalogue.table.post();
    catalogue.table.deleteRecord();
    fileSystem.openGate();
    saver->wait();
    EXPECT_EQ(readFile(path), taken);
}

}  // namespace
}  // namespace catalogue
