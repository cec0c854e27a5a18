// The catalogue read from its held file: what an open reads, a picture read when it is asked for,
// the save that copies what did not change, and a held file that another program changes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatalogueFileTesting.h"
#include "CatalogueTestSupport.h"
#include "CountingFileSystem.h"
#include "RecordingFileSystem.h"
#include "base/Exception.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/CatalogueSaver.h"
#include "catalogue/CatalogueScan.h"
#include "files/FileSystem.h"
#include "files/KernelCopy.h"

namespace catalogue {
namespace {

using namespace catalogue::testing;
using namespace catalogue::test;

using files::testing::CountingFileSystem;

// Puts the system's range copy back at the end of a test that replaced it.
struct KernelCopyReplaced {
    // The replacement is not tied to one file or table, so the object must be a named local that
    // lives as long as the test needs it; nullptr restores the system's call.
    explicit KernelCopyReplaced(files::CopyFileRangeCall call) { files::setCopyFileRangeCall(std::move(call)); }
    ~KernelCopyReplaced() { files::setCopyFileRangeCall(nullptr); }
};

// Files of this process's open descriptors that have lost their name: a held file that a save
// replaced and that is still kept open.
int openDeletedFiles() {
    int count = 0;
    // Linux lists each open descriptor here as a symbolic link and appends (deleted) to the target
    // once the file's name is gone. A link that cannot be read, such as one closed in the
    // meantime, is skipped through the error code.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.find("Immagini.cds") != std::string::npos && target.ends_with(" (deleted)")) ++count;
    }
    return count;
}

// Sets the time explicitly, two seconds later than it was, so the change shows even if the write
// fell within the same tick of the file system's clock.
void moveModificationTimeOn(const std::string& path) {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
}

class HeldFileTest : public ::testing::Test {
protected:
    // Members are initialised in this order: the directory before the path inside it, and the
    // pictures before the packet made of them.
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    const Bytes picture1 = patternBytes(300000, 1);
    const Bytes picture2 = patternBytes(500000, 2);
    const Bytes smallPicture = patternBytes(100, 3);
    const Bytes posted = patternBytes(700000, 4);
    const Bytes original = packet(catalogueColumns(), {catalogueRecord(picture1, "/p/one.bmp", 300000),
                                                       catalogueRecord(picture2, "/p/two.bmp", 500000),
                                                       catalogueRecord(smallPicture, "/p/small.bmp", 100),
                                                       catalogueRecord(std::nullopt, "/p/none.bmp", std::nullopt)});

    void SetUp() override { writeFile(path, original); }

    // The same edits on any table open on the original records: a name changed (the picture kept),
    // a record deleted, a new one with a large picture, another with a small one.
    void edit(Catalogue& catalogue) {
        // Starting from one, two, small, none, the result is renamed, posted, small, none and a
        // fifth record with the small picture and no name. The insert goes where the deleted
        // second record was, which is why the posted picture is later found at record 2.
        TClientDataSet& table = catalogue.table;
        table.first();
        table.edit();
        catalogue.name.setAsString("/p/renamed.bmp");
        table.post();
        table.next();
        table.deleteRecord();
        table.insert();
        catalogue.image.setBytes(posted);
        catalogue.name.setAsString("/p/posted.bmp");
        table.post();
        table.append();
        catalogue.image.setBytes(smallPicture);
        table.post();
        table.mergeChangeLog();
    }

    // What a save of the same edits writes from memory.
    Bytes savedFromMemory() {
        // Opened from bytes, this table has no held file, so its packet serves as the reference
        // for the file that a save produces by copying.
        Catalogue memory;
        memory.open(original);
        edit(memory);
        return memory.table.dataPacket();
    }
};

TEST_F(HeldFileTest, OpenReadsNoPictureAndAPictureOnceWhenItIsAskedFor) {
    // Declared before the table and the lock, so it is destroyed after them: the files opened
    // through it refer to it.
    CountingFileSystem fileSystem;
    Catalogue catalogue;
    const CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, fileSystem);
    const std::uint64_t atOpen = fileSystem.bytesRead;
    // The pictures together are over 800,000 bytes, so staying below 32 KiB proves that the open
    // passed over them.
    EXPECT_LT(atOpen, std::uint64_t{32} << 10);

    ASSERT_EQ(catalogue.table.recordCount(), 4);
    catalogue.table.setRecNo(2);
    EXPECT_EQ(catalogue.name.asString(), "/p/two.bmp");
    EXPECT_FALSE(catalogue.image.isNull());
    EXPECT_EQ(catalogue.image.size(), picture2.size());
    EXPECT_LT(fileSystem.bytesRead - atOpen, std::uint64_t{8} << 10) << "names and sizes read no picture";

    const Bytes shown(catalogue.image.bytes().begin(), catalogue.image.bytes().end());
    EXPECT_EQ(shown, picture2);
    const std::uint64_t afterShowing = fileSystem.bytesRead;
    // Allows one reading of the picture and 8 KiB besides; a second reading would go well past the
    // bound.
    EXPECT_LT(afterShowing - atOpen, picture2.size() + (8 << 10));
    catalogue.table.first();
    catalogue.table.next();
    EXPECT_EQ(catalogue.image.value().size(), picture2.size());
    EXPECT_LT(fileSystem.bytesRead - afterShowing, std::uint64_t{8} << 10) << "the cache holds what was read";

    catalogue.table.setRecNo(3);
    EXPECT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), smallPicture);
    catalogue.table.setRecNo(4);
    EXPECT_TRUE(catalogue.image.isNull());
    EXPECT_EQ(catalogue.image.displayText(), "(Blob)");
}

// The grid asks for the names and sizes of the records it shows on every repaint: the second time
// they come without a read or a check of the file.
TEST_F(HeldFileTest, NamesAndSizesShownBeforeAreNotReadAgain) {
    CountingFileSystem fileSystem;
    Catalogue catalogue;
    const CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, fileSystem);
    const auto show = [&] {
        std::vector<std::string> shown;
        for (int number = 1; number <= 4; ++number) {
            catalogue.table.setRecNo(number);
            shown.push_back(catalogue.name.asString() + " " + std::to_string(catalogue.size.value().value_or(-1)) +
                            " " + std::to_string(catalogue.image.size()));
        }
        return shown;
    };
    const std::vector<std::string> expected = {"/p/one.bmp 300000 300000", "/p/two.bmp 500000 500000",
                                               "/p/small.bmp 100 100", "/p/none.bmp -1 0"};
    const std::uint64_t readsBefore = fileSystem.readCalls;
    EXPECT_EQ(show(), expected);
    const std::uint64_t readsFirst = fileSystem.readCalls;
    EXPECT_GT(readsFirst, readsBefore);
    const std::uint64_t statusesFirst = fileSystem.statusCalls;
    EXPECT_EQ(show(), expected);
    EXPECT_EQ(fileSystem.readCalls, readsFirst);
    EXPECT_EQ(fileSystem.statusCalls, statusesFirst);
}

// Small pieces of one picture, as a thumbnail reads them: each is one read, and the file's status is
// asked once for all of them, after the last.
TEST_F(HeldFileTest, PiecesReadTogetherAreCheckedOnceAfterTheLast) {
    CountingFileSystem fileSystem;
    Catalogue catalogue;
    const CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, fileSystem);
    catalogue.table.setRecNo(2);
    const PieceReading reading = catalogue.image.pieceReading();
    ASSERT_EQ(reading.size, picture2.size());
    const std::uint64_t readsBefore = fileSystem.readCalls;
    const std::uint64_t statusesBefore = fileSystem.statusCalls;
    Bytes piece(1000);
    for (std::size_t offset = 0; offset < 15 * 30000; offset += 30000) {
        reading.read(offset, piece);
        ASSERT_EQ(piece, Bytes(picture2.begin() + offset, picture2.begin() + offset + piece.size()));
    }
    EXPECT_EQ(fileSystem.statusCalls - statusesBefore, 0u);
    reading.confirm();
    EXPECT_EQ(fileSystem.readCalls - readsBefore, 15u);
    EXPECT_EQ(fileSystem.statusCalls - statusesBefore, 1u);
}

// A reading says whether it goes to the file: not for a picture that the cache holds, nor for one
// in memory, nor for the small values read with their record.
TEST_F(HeldFileTest, PiecesSayWhetherTheyAreReadFromTheFile) {
    Catalogue catalogue;
    const CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    catalogue.table.setRecNo(2);
    EXPECT_TRUE(catalogue.image.pieceReading().fromFile);
    (void)catalogue.image.value();
    EXPECT_FALSE(catalogue.image.pieceReading().fromFile);
    catalogue.table.setRecNo(3);
    EXPECT_FALSE(catalogue.image.pieceReading().fromFile);
    catalogue.table.edit();
    catalogue.image.setBytes(posted);
    EXPECT_FALSE(catalogue.image.pieceReading().fromFile);
    catalogue.table.cancel();
    catalogue.table.first();
    EXPECT_TRUE(catalogue.image.pieceReading().fromFile);
}

TEST_F(HeldFileTest, SaveCopiesWhatDidNotChangeAndWritesWhatASaveFromMemoryWrites) {
    const Bytes expected = savedFromMemory();
    int kernelCopies = 0;
    const KernelCopyReplaced watched([&](int in, std::int64_t* offset, int out, std::size_t count) {
        ++kernelCopies;
        return files::systemCopyFileRange(in, offset, out, count);
    });

    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    edit(catalogue);
    TClientDataSet::SnapshotForSave snapshot = catalogue.table.snapshotForSave();
    ASSERT_FALSE(writeCatalogueFile(lock, snapshot.write));
    EXPECT_EQ(readFile(path), expected);
    EXPECT_GE(kernelCopies, 2) << "the two pictures kept from the file are copied in the kernel";

    // The table moves into the file saved, and lets the old one go; what it shows stays.
    EXPECT_EQ(openDeletedFiles(), 1);
    snapshot.saved(lock.file());
    snapshot = {};
    std::shared_ptr<const void> replaced = catalogue.table.adoptSavedFile(path);
    EXPECT_EQ(openDeletedFiles(), 1) << "the file replaced is closed where the caller drops it";
    replaced.reset();
    EXPECT_EQ(openDeletedFiles(), 0);
    catalogue.table.setRecNo(2);
    EXPECT_EQ(catalogue.name.asString(), "/p/posted.bmp");
    EXPECT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), posted);

    // The next save copies from the new file, the posted picture included.
    kernelCopies = 0;
    catalogue.table.first();
    catalogue.table.edit();
    catalogue.name.setAsString("/p/renamed.bmp");
    catalogue.table.post();
    ASSERT_FALSE(saveCatalogue(catalogue.table, lock));
    EXPECT_EQ(readFile(path), expected);
    EXPECT_GE(kernelCopies, 3);
}

// A picture that a post replaces while a save of it runs is the save's alone: it goes neither at
// the post nor at the adoption of that save, but with what the adoption hands back, wherever the
// caller drops it.
TEST_F(HeldFileTest, APictureThatOnlyASaveStillHoldsGoesWithWhatTheAdoptionHandsBack) {
    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    std::vector<std::shared_ptr<const void>> replaced;
    catalogue.table.releaser = [&](std::shared_ptr<const void> values) { replaced.push_back(std::move(values)); };
    edit(catalogue);
    TClientDataSet::SnapshotForSave snapshot = catalogue.table.snapshotForSave();
    ASSERT_FALSE(writeCatalogueFile(lock, snapshot.write));
    snapshot.saved(lock.file());
    snapshot = {};

    catalogue.table.setRecNo(2);
    const std::weak_ptr<const void> memory = catalogue.image.value().owner();
    const Bytes newer = patternBytes(600000, 5);
    catalogue.table.edit();
    catalogue.image.setBytes(newer);
    catalogue.table.post();
    ASSERT_EQ(replaced.size(), 1u) << "the record's values before the post";
    replaced.clear();
    EXPECT_FALSE(memory.expired()) << "the save still holds it";

    std::shared_ptr<const void> letGo = catalogue.table.adoptSavedFile(path);
    EXPECT_FALSE(memory.expired());
    letGo.reset();
    EXPECT_TRUE(memory.expired());
    EXPECT_EQ(readFile(path), savedFromMemory());
    catalogue.table.setRecNo(2);
    EXPECT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), newer);
}

// A posted picture that something beside the table still holds (the picture view the one that it
// shows) stays in memory through the save: asked for again it is those very bytes, and nothing is
// read. Once let go (and its record left), the next save moves it into the file and lets the
// memory go.
TEST_F(HeldFileTest, APostedPictureHeldBesideTheTableStaysInMemoryThroughTheSave) {
    CountingFileSystem fileSystem;
    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, fileSystem);
    edit(catalogue);
    const auto saveAndAdopt = [&] {
        TClientDataSet::SnapshotForSave snapshot = catalogue.table.snapshotForSave();
        ASSERT_FALSE(writeCatalogueFile(lock, snapshot.write));
        snapshot.saved(lock.file());
        snapshot = {};
        catalogue.table.adoptSavedFile(path);
    };
    catalogue.table.setRecNo(2);
    std::optional<SharedBytes> held = catalogue.image.value();
    ASSERT_EQ(held->size(), posted.size());
    saveAndAdopt();
    EXPECT_EQ(readFile(path), savedFromMemory());
    catalogue.table.first();
    const std::uint64_t afterSave = fileSystem.bytesRead;
    catalogue.table.setRecNo(2);
    EXPECT_EQ(catalogue.image.value().data(), held->data());
    EXPECT_LT(fileSystem.bytesRead - afterSave, std::uint64_t{8} << 10);

    const std::weak_ptr<const void> memory = held->owner();
    held.reset();
    catalogue.table.first();
    saveAndAdopt();
    EXPECT_EQ(readFile(path), savedFromMemory());
    EXPECT_TRUE(memory.expired());
    catalogue.table.setRecNo(2);
    EXPECT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), posted);
}

// vimbrola-cds add's way: records appended after the last one and one save; no picture of the file
// comes into memory, the kernel copies them all.
TEST_F(HeldFileTest, AppendAndSaveReadNoPictureOfTheFile) {
    CountingFileSystem fileSystem;
    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, fileSystem);
    catalogue.table.append();
    catalogue.image.setBytes(posted);
    catalogue.name.setAsString("/p/posted.bmp");
    catalogue.table.post();
    ASSERT_FALSE(saveCatalogue(catalogue.table, lock));
    EXPECT_LT(fileSystem.bytesRead, std::uint64_t{32} << 10);

    Catalogue memory;
    memory.open(original);
    memory.table.append();
    memory.image.setBytes(posted);
    memory.name.setAsString("/p/posted.bmp");
    memory.table.post();
    EXPECT_EQ(readFile(path), memory.table.dataPacket());
}

// After an append every kept record lies where it lay: the save hands them to the kernel as one run,
// its first piece ending on a 64 KiB boundary, which is a block's end: a file system that shares
// extents (XFS, btrfs) then shares all their whole blocks instead of copying the run byte by byte,
// and one that copies fills the new file's page cache with large pages.
TEST_F(HeldFileTest, RecordsKeptInPlaceAreCopiedAsOneRunFromABlocksStart) {
    std::vector<std::pair<std::int64_t, std::size_t>> calls;
    const KernelCopyReplaced watched([&](int in, std::int64_t* offset, int out, std::size_t count) {
        calls.emplace_back(*offset, count);
        return files::systemCopyFileRange(in, offset, out, count);
    });
    const auto appendOne = [this](Catalogue& catalogue) {
        catalogue.table.append();
        catalogue.image.setBytes(smallPicture);
        catalogue.name.setAsString("/p/appended.bmp");
        catalogue.table.post();
    };
    Catalogue memory;
    memory.open(original);
    appendOne(memory);

    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    appendOne(catalogue);
    ASSERT_FALSE(saveCatalogue(catalogue.table, lock));
    EXPECT_EQ(readFile(path), memory.table.dataPacket());

    const std::int64_t records = original[22] | original[23] << 8;
    const std::int64_t boundary = 64 << 10;
    ASSERT_LT(records, boundary);
    ASSERT_GT(static_cast<std::int64_t>(original.size()), boundary);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(records, static_cast<std::size_t>(boundary - records)));
    std::int64_t next = records;
    for (const auto& [offset, count] : calls) {
        EXPECT_EQ(offset, next) << "one run, piece after piece";
        next = offset + static_cast<std::int64_t>(count);
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(original.size()));
}

// The window's way: saves on the saver's thread copy from the held file while this thread reads
// pictures from it, then the table moves into each saved file. Also run under ThreadSanitizer.
TEST_F(HeldFileTest, PicturesReadWhileBackgroundSavesCopyFromTheSameFile) {
    Catalogue catalogue;
    // Declared before the saver, whose callback uses it, so it is still there when the saver is
    // destroyed.
    std::atomic<int> saved{0};
    std::optional<CatalogueSaver> saver;
    saver.emplace(loadCatalogueForChange(catalogue.table, path), [&] { ++saved; });
    for (int round = 0; round < 4; ++round) {
        catalogue.table.first();
        catalogue.table.edit();
        catalogue.name.setAsString("/p/round" + std::to_string(round) + ".bmp");
        catalogue.table.post();
        catalogue.table.mergeChangeLog();
        // The snapshot is taken on this thread, where the edits are made; its two halves then move
        // to the saver, write to produce the file and saved to take note of it.
        TClientDataSet::SnapshotForSave snapshot = catalogue.table.snapshotForSave();
        saver->save(std::move(snapshot.write), std::move(snapshot.saved));
        // Moves between the two large pictures for as long as the save runs. A quick save may end
        // before the first pass, so the pictures are not certain to be read in each round.
        while (saver->busy()) {
            catalogue.table.setRecNo(2);
            ASSERT_EQ(catalogue.image.value().size(), picture2.size());
            catalogue.table.setRecNo(1);
            ASSERT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), picture1);
        }
        // Called once the saver is idle and on the thread that uses the table, so no read is under
        // way when the table changes files.
        catalogue.table.adoptSavedFile(path);
    }
    // Waits before asking for failures, since one from the last save could otherwise be missed.
    // The saver is then destroyed before the last adoption and the count of deleted files.
    saver->wait();
    EXPECT_TRUE(saver->takeFailures().empty());
    saver.reset();
    catalogue.table.adoptSavedFile(path);
    EXPECT_EQ(openDeletedFiles(), 0);
    catalogue.table.setRecNo(2);
    EXPECT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), picture2);
    EXPECT_GE(saved.load(), 1);
}

// The kernel's copy failing at each of its calls in turn: a refusal (another file system, an old
// kernel) falls back to reading and writing, a failure of the disk fails the save with the old
// file whole and nothing left beside it.
TEST_F(HeldFileTest, KernelCopyFailingAtEachCallFallsBackOrLeavesTheOldFileWhole) {
    const Bytes expected = savedFromMemory();
    for (const int failure : {EIO, ENOSPC, EXDEV, ENOSYS, EOPNOTSUPP, EINVAL}) {
        // EIO and ENOSPC say that the disk failed, and writing the same bytes another way would
        // not help; the other errors only say that this kind of copy is not available here.
        const bool fallsBack = failure != EIO && failure != ENOSPC;
        // The loop has no fixed end because the number of calls depends on the save. If a save
        // makes three, calls 1, 2 and 3 are failed in turn; with failAt at 4 no call fails, the
        // save has to succeed, and the loop stops.
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE("errno " + std::to_string(failure) + " at call " + std::to_string(failAt));
            writeFile(path, original);
            int calls = 0;
            const KernelCopyReplaced failing([&](int in, std::int64_t* offset, int out, std::size_t count) -> long {
                // Fails one call in the manner of the system call, -1 with errno set; calls before
                // and after it go through.
                if (++calls == failAt) {
                    errno = failure;
                    return -1;
                }
                return files::systemCopyFileRange(in, offset, out, count);
            });
            Catalogue catalogue;
            CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
            edit(catalogue);
            const std::string outcome = outcomeOf([&] { (void)saveCatalogue(catalogue.table, lock); });
            if (calls < failAt) {
                EXPECT_EQ(outcome, "ok");
                EXPECT_EQ(readFile(path), expected);
                break;
            }
            EXPECT_EQ(outcome, fallsBack ? "ok" : "EWriteError: Stream write error");
            EXPECT_EQ(readFile(path), fallsBack ? expected : original);
            EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
        }
    }
}

struct ChangeBehind {
    const char* what;
    // A plain function pointer, so the changes below must be lambdas without captures; what they
    // need comes in as arguments.
    void (*change)(const std::string& path, const Bytes& original);
};

// GoogleTest finds this by argument-dependent lookup and prints the description in place of the
// raw bytes of the struct.
void PrintTo(const ChangeBehind& c, std::ostream* stream) { *stream << c.what; }

class ChangedBehindTest : public HeldFileTest, public ::testing::WithParamInterface<ChangeBehind> {};

// A program that ignores the lock cuts the file short or writes into it: a read of a picture fails
// saying so, and a save copies nothing from it, leaves the name as that program left it and keeps
// beside it the records whose bytes it still has as they were: those in memory, and a picture read
// before the change. The next refused save replaces that same file.
TEST_P(ChangedBehindTest, ReadsFailAndTheSaveKeepsWhatItHoldsBesideTheFileLeftAlone) {
    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    // The first picture is read, and its record renamed; the second is renamed unread.
    catalogue.table.first();
    ASSERT_EQ(catalogue.image.value().size(), picture1.size());
    catalogue.table.edit();
    catalogue.name.setAsString("/p/one-renamed.bmp");
    catalogue.table.post();
    catalogue.table.next();
    catalogue.table.edit();
    catalogue.name.setAsString("/p/two-renamed.bmp");
    catalogue.table.post();
    catalogue.table.setRecNo(4);
    catalogue.table.edit();
    catalogue.name.setAsString("/p/changed.bmp");
    catalogue.table.post();
    GetParam().change(path, original);
    const Bytes changed = readFile(path);

    catalogue.table.setRecNo(3);
    for (const bool picture : {true, false}) {
        try {
            if (picture) {
                (void)catalogue.image.value();
            } else {
                (void)catalogue.name.asString();
            }
            ADD_FAILURE() << "a value was read from a changed file";
        } catch (const base::EReadError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The catalogue " + path + " was changed by another program while it was open here");
        }
    }
    catalogue.table.append();
    catalogue.image.setBytes(posted);
    catalogue.name.setAsString("/p/posted.bmp");
    catalogue.size.setAsInteger(700000);
    catalogue.table.post();

    const std::string unsaved = directory / "Immagini.unsaved.cds";
    const std::string refused = "EFCreateError: Cannot create file " + path +
                                " (another program changed it while it was open here; the records are saved "
                                "beside it, in " +
                                unsaved;
    EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }),
              refused + ", except 2 that were only in the changed file)");
    EXPECT_EQ(readFile(path), changed);
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"Immagini.cds", "Immagini.unsaved.cds"}));
    EXPECT_EQ(readFile(unsaved),
              packet(catalogueColumns(), {catalogueRecord(picture1, "/p/one-renamed.bmp", 300000),
                                          catalogueRecord(std::nullopt, "/p/changed.bmp", std::nullopt),
                                          catalogueRecord(posted, "/p/posted.bmp", 700000)}));
    EXPECT_EQ(std::filesystem::status(unsaved).permissions(), std::filesystem::status(path).permissions());
    // Locked as the catalogue is, so that no other writer takes it meanwhile.
    EXPECT_NE(outcomeOf([&] { (void)lockCatalogue(unsaved, files::FileSystem::standard()); }), "ok");

    catalogue.table.last();
    catalogue.table.deleteRecord();
    EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }),
              refused + ", except 2 that were only in the changed file)");
    EXPECT_EQ(readFile(path), changed);
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"Immagini.cds", "Immagini.unsaved.cds"}));
    EXPECT_EQ(readFile(unsaved),
              packet(catalogueColumns(), {catalogueRecord(picture1, "/p/one-renamed.bmp", 300000),
                                          catalogueRecord(std::nullopt, "/p/changed.bmp", std::nullopt)}));
}

// Pieces read together before and after the change: their one check says so.
TEST_P(ChangedBehindTest, PiecesReadTogetherFailAtTheirCheck) {
    Catalogue catalogue;
    const CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    catalogue.table.setRecNo(2);
    const PieceReading reading = catalogue.image.pieceReading();
    Bytes piece(1000);
    reading.read(0, piece);
    GetParam().change(path, original);
    // Before the cut: the read itself cannot tell.
    reading.read(piece.size(), piece);
    try {
        reading.confirm();
        ADD_FAILURE() << "pieces of a changed file passed their check";
    } catch (const base::EReadError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The catalogue " + path + " was changed by another program while it was open here");
    }
}

// The window's way, on the saver's thread: the snapshot's records that it still holds go beside
// the name, and the failure says so.
TEST_P(ChangedBehindTest, BackgroundSaveKeepsWhatItHoldsBesideTheFile) {
    Catalogue catalogue;
    std::optional<CatalogueSaver> saver;
    saver.emplace(loadCatalogueForChange(catalogue.table, path), nullptr);
    GetParam().change(path, original);
    const Bytes changed = readFile(path);
    catalogue.table.append();
    catalogue.image.setBytes(posted);
    catalogue.name.setAsString("/p/posted.bmp");
    catalogue.table.post();
    catalogue.table.mergeChangeLog();
    TClientDataSet::SnapshotForSave snapshot = catalogue.table.snapshotForSave();
    saver->save(std::move(snapshot.write), std::move(snapshot.saved), std::move(snapshot.salvage));
    saver->wait();
    const std::vector<std::exception_ptr> failures = saver->takeFailures();
    ASSERT_EQ(failures.size(), 1u);
    const std::string unsaved = directory / "Immagini.unsaved.cds";
    EXPECT_EQ(outcomeWithReasonOf([&] { std::rethrow_exception(failures[0]); }),
              "EFCreateError: Cannot create file " + path +
                  " (another program changed it while it was open here; the records are saved beside it, in " +
                  unsaved + ", except 4 that were only in the changed file)");
    EXPECT_EQ(readFile(path), changed);
    EXPECT_EQ(readFile(unsaved), packet(catalogueColumns(), {catalogueRecord(posted, "/p/posted.bmp", std::nullopt)}));
}

// Should the records not fit beside the name either (a full disk), the box says both, and nothing
// is left beside it.
TEST_P(ChangedBehindTest, ASaveBesideThatFailsTooSaysSoAndLeavesNothing) {
    files::testing::RecordingFileSystem fileSystem;
    Catalogue catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, fileSystem);
    GetParam().change(path, original);
    const Bytes changed = readFile(path);
    catalogue.table.append();
    catalogue.image.setBytes(posted);
    catalogue.table.post();
    fileSystem.setRoomForEachNewFile(4096);
    EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }),
              "EFCreateError: Cannot create file " + path +
                  " (another program changed it while it was open here; its records could not be saved beside it "
                  "either (Stream write error: No space left on device))");
    EXPECT_EQ(readFile(path), changed);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedBehindTest,
    ::testing::Values(ChangeBehind{"cut short inside the second picture",
                                   [](const std::string& path, const Bytes& original) {
                                       // The original is a little over 800,000 bytes and the
                                       // second picture begins after about 300,000, so half the
                                       // length falls inside it and cuts off that record's name as
                                       // well.
                                       std::filesystem::resize_file(path, original.size() / 2);
                                   }},
                      ChangeBehind{"written in place, same size",
                                   [](const std::string& path, const Bytes& original) {
                                       Bytes other = original;
                                       // Inverts 64 bytes in the middle of the file, which lies in
                                       // the second picture; XOR with 0xFF changes every one of
                                       // them, and the length stays.
                                       for (std::size_t i = original.size() / 2; i < original.size() / 2 + 64; ++i)
                                           other[i] ^= 0xFF;
                                       // No O_TRUNC and no new file: the bytes go into the very
                                       // file that the table holds open. Replacing it under its
                                       // name would leave the held one as it was.
                                       const int descriptor = ::open(path.c_str(), O_WRONLY);
                                       ASSERT_GE(descriptor, 0);
                                       ASSERT_EQ(::pwrite(descriptor, other.data(), other.size(), 0),
                                                 static_cast<ssize_t>(other.size()));
                                       ::close(descriptor);
                                       // As the clock would have moved on by the time it wrote.
                                       moveModificationTimeOn(path);
                                   }}),
    [](const ::testing::TestParamInfo<ChangeBehind>& info) { return info.index == 0 ? "CutShort" : "WrittenInPlace"; });

// Two pictures of 3 GiB whose pixels are holes put the third record past 4 GiB; nothing of them is
// read, and the save keeps the holes.
TEST(HeldFileBeyond4GiBTest, OpensShowsSavesAndListsASparseCatalogue) {
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    // 32768 by 32768 pixels of 3 bytes are 3,221,225,472 bytes. The first factor is 64 bits wide
    // so that the product is not computed in int, where it would overflow.
    constexpr std::uint64_t kPixels = std::uint64_t{32768} * 32768 * 3;
    Bytes bmpHeader = {'B', 'M'};
    // Builds the 54 bytes of a BMP header, 14 for the file and 40 for the image. The file size,
    // 3,221,225,526, still fits the unsigned 4-byte field.
    put(bmpHeader, 54 + kPixels, 4);
    put(bmpHeader, 0, 4);
    put(bmpHeader, 54, 4);
    put(bmpHeader, 40, 4);
    put(bmpHeader, 32768, 4);
    put(bmpHeader, 32768, 4);
    put(bmpHeader, 1, 2);
    put(bmpHeader, 24, 2);
    for (int i = 0; i < 6; ++i) put(bmpHeader, 0, 4);
    const std::uint64_t pictureSize = bmpHeader.size() + kPixels;
    const Bytes last = patternBytes(5000, 9);

    // The packet's head, then each record's head and picture header written, the pixels left as holes.
    const Bytes head = packet(catalogueColumns(), {Bytes(3, 0)});
    // packet() builds the head around a dummy record of 3 bytes; these are cut off, and the real
    // records are appended by hand.
    Bytes start(head.begin(), head.end() - 3);
    start[14] = 3;  // three records
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    std::uint64_t offset = 0;
    // Writes at offset and moves it on. Raising offset without a write, as the loop does for the
    // pixels, leaves a gap that the file system need not store and that reads as zeros.
    const auto append = [&](const Bytes& bytes) {
        ASSERT_EQ(::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
        offset += bytes.size();
    };
    append(start);
    for (int record = 0; record < 2; ++record) {
        Bytes recordHead = {0, 0};
        put(recordHead, pictureSize, 4);
        append(recordHead);
        append(bmpHeader);
        offset += kPixels;
        Bytes tail = lengthThen(text("/p/huge" + std::to_string(record) + ".bmp"), 2);
        put(tail, pictureSize, 8);
        append(tail);
    }
    const std::uint64_t lastRecord = offset;
    append(catalogueRecord(last, "/p/last.bmp", 5000));
    ::close(descriptor);
    ASSERT_GT(lastRecord, std::uint64_t{4} << 30);

    {
        // The inner scope ends the table and the lock before the file is measured and opened
        // again.
        Catalogue catalogue;
        CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
        ASSERT_EQ(catalogue.table.recordCount(), 3);
        EXPECT_EQ(catalogue.image.size(), pictureSize);
        catalogue.table.last();
        EXPECT_EQ(catalogue.name.asString(), "/p/last.bmp");
        EXPECT_EQ(Bytes(catalogue.image.bytes().begin(), catalogue.image.bytes().end()), last);
        catalogue.table.edit();
        // As long as the name it replaces, 11 bytes, so the saved file must have exactly the
        // length of the original.
        catalogue.name.setAsString("/p/kept.bmp");
        catalogue.table.post();
        ASSERT_FALSE(saveCatalogue(catalogue.table, lock));
    }
    struct stat saved {};
    ASSERT_EQ(::stat(path.c_str(), &saved), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(saved.st_size), offset);
    // st_blocks counts units of 512 bytes. The file's length is about 6 GiB, so less than 64 MiB
    // on disk means that the save did not write the pixels out as zeros.
    EXPECT_LT(static_cast<std::uint64_t>(saved.st_blocks) * 512, std::uint64_t{64} << 20) << "the holes stay holes";

    Catalogue reader;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    // During the callback the reader's fields show the record being scanned, so the values are
    // copied out there.
    scanCatalogue(reader.table, path, 64, [&](const ScannedRecord& record) {
        names.push_back(reader.name.asString());
        sizes.push_back(record.valueSize(reader.image));
    });
    EXPECT_EQ(names, (std::vector<std::string>{"/p/huge0.bmp", "/p/huge1.bmp", "/p/kept.bmp"}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{pictureSize, pictureSize, last.size()}));
    loadCatalogue(reader.table, path);
    reader.table.last();
    EXPECT_EQ(Bytes(reader.image.bytes().begin(), reader.image.bytes().end()), last);
}

}  // namespace
}  // namespace catalogue
