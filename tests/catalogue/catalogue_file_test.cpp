/*
 * Checks how the catalogue file is found, saved, loaded, locked and scanned, using real files in a
 * temporary directory. The first tests push raw bytes through a sink and read them back. The later
 * ones go through a catalogue table, whose post and delete handlers trigger the save. Errors are
 * compared as text: an operation run under outcomeOf yields "ok" or the error's class and message.
 * A recurring check lists the directory afterwards, so a temporary file left behind fails the test
 * just as wrong content does. Cases in a loop share one path, so each round first puts the file
 * into a known state.
 */
#include "catalogue/CatalogueFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <span>

#include "CatalogueFileTesting.h"
#include "CatalogueTestSupport.h"
#include "CountingFileSystem.h"
#include "catalogue/CatalogueScan.h"
#include "catalogue/DataPacketSink.h"
#include "files/FileSystem.h"

namespace catalogue {
namespace {

using testing::Bytes;
using testing::CatalogueTable;
using testing::outcomeOf;
using testing::patternBytes;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Sends `content` in pieces like a packet writer's: small ones, one large one, the rest.
std::function<void(DataPacketSink&)> sending(const Bytes& content) {
    // The content is captured by reference, so the returned function must not outlive it; in
    // save() both last until the write returns. For 5 MiB + 3 bytes the pieces are 1, 7, 3145728
    // and 100, and the closing write sends the remaining 2097047.
    return [&content](DataPacketSink& sink) {
        std::span<const std::uint8_t> rest(content);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{3} << 20, std::size_t{100}}) {
            // Asking a span for more than it holds is undefined, hence the clamp. With 5000 bytes
            // the pieces are 1, 7, 4992 and 0, and the closing write is empty too, so the sink
            // also has to accept writes of no bytes.
            const std::size_t count = std::min(piece, rest.size());
            sink.write(rest.first(count));
            rest = rest.subspan(count);
        }
        sink.write(rest);
    };
}

void save(const std::string& path, const Bytes& content) {
    writeCatalogueFile(path, files::FileSystem::standard(), sending(content));
}

Bytes load(const std::string& path) {
    const SharedBytes bytes = readCatalogueFile(path, files::FileSystem::standard());
    return Bytes(bytes.bytes().begin(), bytes.bytes().end());
}

#ifdef _WIN32
// `path` opened and locked, as another instance of the program would; Windows has one kind of lock.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        // Both calls return an error that tests true on failure, so the lock is tried only once
        // the file is open, and either failure throws. The file stays a member because the lock
        // has to last as long as this object.
        if (files::FileSystem::standard().open(path, files::OpenMode::Read, file_) || file_->tryLock())
            throw std::runtime_error("cannot lock " + path);
    }

private:
    std::unique_ptr<files::File> file_;
};
#else
// An open file description of `path` holding its lock, as another instance of the program would.
class LockHolder {
public:
    // flock ties the lock to this open file description, not to the process, so it conflicts with
    // another open of the same file even within this test program. LOCK_NB makes a held lock an
    // error at once where the test would otherwise hang, and O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor and with it the lock.
    explicit LockHolder(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (descriptor_ < 0 || ::flock(descriptor_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    // A copy would close the same descriptor a second time, and the first close would already drop
    // the lock the other object is meant to hold.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { ::close(descriptor_); }

private:
    int descriptor_;
};

using testing::permissionsOf;

// Sets the file mode mask and puts the former one back at the end of the scope. The mask belongs
// to the whole process, so without the restore it would alter the permissions of files made by
// later tests.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};
#endif

class CatalogueFileTest : public ::testing::Test {
protected:
    // Must stay declared before path, which is built from it during construction. The test
    // framework makes a new fixture object for each test, so tests don't see one another's files.
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    // Old and new content differ in both length and pattern, so a file left half replaced, or a
    // new one with an old tail, equals neither.
    const Bytes oldContent = patternBytes(300, 1);
    const Bytes newContent = patternBytes(5000, 2);
};

TEST(CataloguePath, IsBesideTheExecutableWhateverTheCurrentDirectory) {
#ifdef _WIN32
    wchar_t executable[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, executable, MAX_PATH), 0u);
    const std::string expected = base::utf8Of(std::filesystem::path(executable).parent_path() / "Immagini.cds");
#else
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    const std::string expected = executable.parent_path().string() + "/Immagini.cds";
#endif
    EXPECT_EQ(cataloguePath(), expected);

    // The checks here are EXPECTs, which carry on after a mismatch, so the former directory is
    // restored even when the path is wrong. An ASSERT would return early and leave later tests
    // running in the root directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::current_path().root_path());
    EXPECT_EQ(cataloguePath(), expected);
    std::filesystem::current_path(previous);
}

TEST_F(CatalogueFileTest, ContentComesBackByteForByte) {
    // Sizes around a page and the large-page buffer, with a tail that fills no page.
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, (std::size_t{5} << 20) + 3}) {
        SCOPED_TRACE(size);
        // The seed is the low byte of the size: 1, 0 and 3 for the three sizes. Each round
        // therefore writes a different pattern, and content left from the round before can't pass
        // for the new one.
        const Bytes content = patternBytes(size, static_cast<std::uint8_t>(size));
        save(path, content);
        // Reading the file directly as well as through load() tells a wrong write from a wrong
        // read; an error that the two sides cancel out would otherwise go unseen.
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(load(path), content);
        EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
    }
}

TEST_F(CatalogueFileTest, EmptyFileReadsAsNothing) {
    writeFile(path, {});
    EXPECT_TRUE(readCatalogueFile(path, files::FileSystem::standard()).empty());
}

TEST_F(CatalogueFileTest, LoadRefusesWhatCannotBeOpened) {
    const std::string cannotOpen = "EFOpenError: Cannot open file " + path;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string readerReason;  // empty: a reader reads the file
        std::string writerReason;
    };
    // Declared outside the cases because the lock has to outlive the prepare function that takes
    // it. It is released at the end of each round, before the next one clears the path.
    std::unique_ptr<LockHolder> otherInstance;
    // Each case is tried twice, once as a reader through load() and once as a writer through
    // lockCatalogue(). The two differ only for the locked file. Opening a FIFO for reading
    // normally blocks until someone opens it for writing, so that case would hang if the file type
    // were not dealt with without waiting.
    const Case cases[] = {
        {"missing", [] {}, "No such file or directory", "No such file or directory"},
        {"a directory", [&] { std::filesystem::create_directory(path); }, "not a regular file", "not a regular file"},
#ifndef _WIN32
        {"a FIFO, which must not stall the load", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "not a regular file", "not a regular file"},
#endif
        // Only writers lock: a reader never waits, and sees a whole file.
        {"locked by another program",
         [&] {
             writeFile(path, oldContent);
             otherInstance = std::make_unique<LockHolder>(path);
         },
         "", kOpenInAnotherProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all, since the round before may have left a directory at this path; it also
        // accepts a path where nothing exists.
        std::filesystem::remove_all(path);
        c.prepare();
        if (c.readerReason.empty())
            EXPECT_EQ(load(path), oldContent);
        else
            EXPECT_EQ(testing::outcomeWithReasonOf([&] { load(path); }), cannotOpen + " (" + c.readerReason + ")");
        EXPECT_EQ(testing::outcomeWithReasonOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); }),
                  cannotOpen + " (" + c.writerReason + ")");
        otherInstance.reset();
    }
}

#ifndef _WIN32  // POSIX only: permission bits and users
TEST_F(CatalogueFileTest, SaveRefusesAFileItMayNotReplaceAndKeepsIt) {
    const std::string cannotCreate = "EFCreateError: Cannot create file " + path;
    struct Case {
        const char* what;
        unsigned filePermissions;
        unsigned directoryPermissions;
        bool asNobody;
        bool locked;
        bool expectSaved;
    };
    // A save that renames a new file over the old one needs write permission on the directory
    // alone. So 0644 in a 0777 directory checks that the file's own bits are respected too, while
    // 0666 in a 0755 directory checks the reverse: the file could be written, but nothing can be
    // made beside it.
    const Case cases[] = {
        // No write bit binds root as well.
        {"read-only", 0444, 0700, false, false, false},
        {"read-only, executable", 0555, 0700, false, false, false},
        {"locked by another instance", 0644, 0700, false, true, false},
        {"not writable by this user", 0644, 0777, true, false, false},
        {"directory not writable by this user", 0666, 0755, true, false, false},
        // Shows that the two cases above fail for their permissions, not for running as nobody.
        {"nobody with everything writable", 0666, 0777, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(directory.path().c_str(), 0700);
        std::filesystem::remove(path);
        writeFile(path, oldContent);
        // The bits are set after the content is written, since a 0444 file could not be filled by
        // an ordinary user, and by chmod because the mode mask would trim bits given at creation.
        ASSERT_EQ(::chmod(path.c_str(), c.filePermissions), 0);
        ASSERT_EQ(::chmod(directory.path().c_str(), c.directoryPermissions), 0);
        std::unique_ptr<LockHolder> otherInstance = c.locked ? std::make_unique<LockHolder>(path) : nullptr;

        // The attempt returns its outcome as text, so the same function serves both users and the
        // comparisons are made back under the test's own user.
        const auto attempt = [&] { return outcomeOf([&] { save(path, newContent); }); };
        const std::string outcome = c.asNobody ? testing::runAsNobody(attempt) : attempt();

        EXPECT_EQ(outcome, c.expectSaved ? "ok" : cannotCreate);
        EXPECT_EQ(readFile(path), c.expectSaved ? newContent : oldContent);
        EXPECT_EQ(permissionsOf(path), c.filePermissions);
        EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
    }
}

#endif

TEST_F(CatalogueFileTest, SaveRefusesWhereNoFileCanBeMade) {
    const std::string inMissingDirectory = directory / "missing/Immagini.cds";
    EXPECT_EQ(outcomeOf([&] { save(inMissingDirectory, newContent); }),
              "EFCreateError: Cannot create file " + inMissingDirectory);

    // With a directory in the file's place the save must fail and leave it there, not remove it to
    // make room.
    std::filesystem::create_directory(path);
    EXPECT_EQ(outcomeOf([&] { save(path, newContent); }), "EFCreateError: Cannot create file " + path);
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(CatalogueFileTest, WhileASaveRunsReadersSeeTheOldFileAndWritersAreRefused) {
    writeFile(path, oldContent);
    Bytes readDuringSave;
    std::string saveDuringSave;
    std::string lockDuringSave;
    (void)writeCatalogueFile(path, files::FileSystem::standard(), [&](DataPacketSink& sink) {
        // By now the sink has been given the whole new content, yet the save isn't finished: the
        // file at the path must still be the old one until the callback has returned.
        sink.write(newContent);
        readDuringSave = load(path);
        // This nested save runs in the same process as the outer one. A lock owned by the process,
        // such as a POSIX record lock, would let it through; one owned by the open file refuses
        // it.
        saveDuringSave = testing::outcomeWithReasonOf([&] { save(path, oldContent); });
        lockDuringSave = outcomeOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); });
    });
    EXPECT_EQ(readDuringSave, oldContent);
    EXPECT_EQ(saveDuringSave, "EFCreateError: Cannot create file " + path + " (" + kOpenInAnotherProgram + ")");
    EXPECT_EQ(lockDuringSave, "EFOpenError: Cannot open file " + path);
    EXPECT_EQ(readFile(path), newContent);
}

#ifndef _WIN32  // POSIX only: symbolic links, permission bits and the file mode mask
TEST_F(CatalogueFileTest, SymbolicLinksAreFollowedAndKept) {
    const std::string realDirectory = directory / "real";
    const std::string real = realDirectory + "/Immagini.cds";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        bool targetExists;
    };
    // A relative target is resolved from the directory holding the link, not from the current
    // directory, so "real/Immagini.cds" leads to the same file as the absolute form. In the last
    // case the link dangles until the save creates its target.
    const Case cases[] = {
        {"absolute", {{path, real}}, true},
        {"relative", {{path, "real/Immagini.cds"}}, true},
        {"a link to a link", {{path, "second"}, {directory / "second", "real/Immagini.cds"}}, true},
        {"a link to a file still to be made", {{path, real}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : directory.entries()) std::filesystem::remove_all(directory / name);
        std::filesystem::create_directory(realDirectory);
        ::chmod(realDirectory.c_str(), 0750);
        if (c.targetExists) {
            writeFile(real, oldContent);
            ::chmod(real.c_str(), 0604);
        }
        for (const auto& [link, target] : c.links) std::filesystem::create_symlink(target, link);
        // Taken before the save so that a temporary file left beside the link shows up as an extra
        // name. The count of 1 in the real directory below does the same for the place where the
        // target lives.
        const auto namesBeside = directory.entries();

        save(path, newContent);

        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(readFile(real), newContent);
        EXPECT_EQ(load(path), newContent);
        if (c.targetExists) {
            EXPECT_EQ(permissionsOf(real), 0604u);
        }
        EXPECT_EQ(directory.entries(), namesBeside);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(realDirectory), {}), 1);
    }

    // Messages name the path as given, not the file behind it.
    ::chmod(real.c_str(), 0444);
    EXPECT_EQ(outcomeOf([&] { save(path, oldContent); }), "EFCreateError: Cannot create file " + path);
}

TEST_F(CatalogueFileTest, PermissionBitsOfTheReplacedFileAreKept) {
    const ScopedUmask mask(022);
    // The mask 022 would turn a newly made 0666 file into 0644, so the old bits have to be set
    // explicitly. 0200 is a file its owner may write but not read.
    for (const unsigned permissions : {0600u, 0640u, 0604u, 0666u, 0200u}) {
        SCOPED_TRACE(permissions);
        std::filesystem::remove(path);
        writeFile(path, oldContent);
        ::chmod(path.c_str(), permissions);
        save(path, newContent);
        EXPECT_EQ(permissionsOf(path), permissions);
    }
}

TEST_F(CatalogueFileTest, NewFileGetsTheUsualPermissions) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const ScopedUmask scoped(mask);
        // With no old file there are no bits to carry over, so the mask decides: 022 gives 0644,
        // 027 gives 0640 and 0 gives 0666. A new file left at the 0600 usual for temporary files
        // would fail each round.
        std::filesystem::remove(path);
        save(path, newContent);
        EXPECT_EQ(permissionsOf(path), 0666u & ~mask);
    }
}

#endif

TEST_F(CatalogueFileTest, FailureWhileProducingTheContentKeepsTheOldFile) {
    // Fails only after all the content has been handed over, when the temporary file may already
    // look complete. The caller sees a stream write error instead of the producer's own EDBClient.
    const auto failing = [this](DataPacketSink& sink) {
        sink.write(newContent);
        throw base::EDBClient("the engine gave up");
    };
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing);
        std::filesystem::remove(path);
        if (existing) writeFile(path, oldContent);
        EXPECT_EQ(outcomeOf([&] { writeCatalogueFile(path, files::FileSystem::standard(), failing); }),
                  "EWriteError: Stream write error");
        EXPECT_EQ(directory.entries(),
                  existing ? std::vector<std::string>{"Immagini.cds"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(readFile(path), oldContent);
        }
    }
}

TEST_F(CatalogueFileTest, SaveRemovesTemporaryFilesThatNoSaveOwnsAndNothingOfTheUsers) {
    writeFile(path, oldContent);
    // The form is a dot, the catalogue's file name, ".vimbrola-", eight letters or digits and
    // ".tmp". Both this name and the next fit it; what tells them apart is the lock held on the
    // second, which marks a save still running. The near misses each break one part, such as three
    // characters for eight, or a hyphen among them.
    const std::string stale = directory / ".Immagini.cds.vimbrola-abcdEF12.tmp";
    const std::string inUse = directory / ".Immagini.cds.vimbrola-zzzzzzz9.tmp";
    // A user's dated copy, files of the form that older saves used, and near misses of ours.
    const std::vector<std::string> unrelated = {
        "Immagini.cds.20241218.tmp",           "Immagini.cds.abcdEF12.tmp",
        "Immagini.cds.vimbrola-abcdEF12.tmp",  ".Immagini.cds.vimbrola-abc.tmp",
        ".Immagini.cds.vimbrola-abcd-fgh.tmp", ".Other.cds.vimbrola-abcdefgh.tmp",
        ".Immagini.cds.vimbrola-abcdefgh.bak",
    };
    for (const std::string& name : {stale, inUse}) writeFile(name, oldContent);
    for (const std::string& name : unrelated) writeFile(directory / name, oldContent);
    const LockHolder saveInProgress(inUse);

    save(path, newContent);

    std::vector<std::string> expected = unrelated;
    expected.push_back("Immagini.cds");
    expected.push_back(".Immagini.cds.vimbrola-zzzzzzz9.tmp");
    // The vectors are compared position by position, so the expected names need one fixed order.
    // Only the stale file is absent from them.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory.entries(), expected);
}

// The load and the save as the window's handlers run them, on the catalogue table.
class CatalogueTableFileTest : public CatalogueFileTest {
protected:
    CatalogueTable catalogue;

    // The save runs inside post() and deleteRecord(), after the table has changed. An error it
    // throws therefore comes out of those calls although the change itself has been made.
    void saveAfterEveryChange() {
        catalogue.table.afterPost = [this](TClientDataSet& table) { saveCatalogue(table, path); };
        catalogue.table.afterDelete = [this](TClientDataSet& table) { saveCatalogue(table, path); };
    }

    // Inserts, fills and posts one record. Once saveAfterEveryChange() has been called, the post
    // also writes the file, so a call here can fail with a save error.
    void addRecord(const std::string& name, std::int32_t size, Bytes picture) {
        catalogue.table.insert();
        catalogue.name.setAsString(name);
        catalogue.size.setAsInteger(size);
        catalogue.image.setBytes(std::move(picture));
        catalogue.table.post();
    }
};

TEST_F(CatalogueTableFileTest, EmptyFileGivesAnEmptyTableWhoseFirstPostWritesTheWholePacket) {
    writeFile(path, {});
    loadCatalogue(catalogue.table, path);
    EXPECT_EQ(catalogue.table.state(), DataSetState::Browse);
    EXPECT_TRUE(catalogue.table.isEmpty());
    // Loading an empty file gives a usable table but must not write to the file; the first packet
    // appears only with the first post.
    EXPECT_TRUE(readFile(path).empty());

    saveAfterEveryChange();
    addRecord("/home/user/tree.bmp", 1234, patternBytes(70000, 9));

    // Exactly the packet: its signature first, no length in front.
    const Bytes onDisk = readFile(path);
    EXPECT_EQ(onDisk, catalogue.table.dataPacket());
    ASSERT_GE(onDisk.size(), 4u);
    EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + 4), (Bytes{0x96, 0x19, 0xE0, 0xBD}));
    EXPECT_EQ(catalogue.table.changeCount(), 0);

    // A second table, so that the values checked below can only have come from the file.
    CatalogueTable reloaded;
    loadCatalogue(reloaded.table, path);
    ASSERT_EQ(reloaded.table.recordCount(), 1);
    EXPECT_EQ(reloaded.name.asString(), "/home/user/tree.bmp");
    EXPECT_EQ(reloaded.size.value(), 1234);
    EXPECT_EQ(Bytes(reloaded.image.bytes().begin(), reloaded.image.bytes().end()), patternBytes(70000, 9));

    // Deleting the last record leaves a packet without records, the initial one.
    catalogue.table.deleteRecord();
    EXPECT_EQ(readFile(path), TClientDataSet::initialPacket());
}

TEST_F(CatalogueTableFileTest, FailedLoadLeavesTheTableClosedAndCreatesNoFile) {
    const Bytes& initial = TClientDataSet::initialPacket();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string expected;  // the outcome, or its beginning when it ends in ": "
    };
    std::unique_ptr<LockHolder> otherInstance;
    // The locked file holds a valid packet, so nothing but the lock can make that case fail. The
    // cut packet keeps its first 60 bytes, signature included, so it has to be refused for its
    // missing remainder.
    const Case cases[] = {
        {"missing", [] {}, "EFOpenError: Cannot open file " + path},
        {"locked by another program",
         [&] {
             writeFile(path, initial);
             otherInstance = std::make_unique<LockHolder>(path);
         },
         "EFOpenError: Cannot open file " + path},
        {"not a packet", [&] { writeFile(path, patternBytes(200, 10)); }, "EDBClient: "},
        {"a packet cut short", [&] { writeFile(path, Bytes(initial.begin(), initial.begin() + 60)); }, "EDBClient: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        CatalogueTable table;
        c.prepare();
        // The loading variant that is meant for changing the file is needed here: a plain load
        // takes no lock and would succeed on the locked file.
        const std::string outcome = outcomeOf([&] { (void)loadCatalogueForChange(table.table, path); });
        otherInstance.reset();
        // An expected text ending in ": " is matched as a beginning only, because the rest of an
        // EDBClient message is not fixed by this test.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(outcome.starts_with(c.expected)) << outcome;
        else
            EXPECT_EQ(outcome, c.expected);
        EXPECT_FALSE(table.table.active());
    }

    // A closed table saves nothing: a missing file stays missing.
    std::filesystem::remove(path);
    CatalogueTable table;
    EXPECT_NE(outcomeOf([&] { loadCatalogue(table.table, path); }), "ok");
    EXPECT_NE(outcomeOf([&] { saveCatalogue(table.table, path); }), "ok");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CatalogueTableFileTest, ReadOnlyFileRefusesEverySaveWhileTheChangesStayInMemory) {
    saveAfterEveryChange();
    writeFile(path, {});
    loadCatalogue(catalogue.table, path);
    addRecord("/pictures/one.bmp", 1, patternBytes(100, 11));
    addRecord("/pictures/two.bmp", 2, patternBytes(100, 12));
    const Bytes saved = readFile(path);
    // The read-only attribute on Windows.
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    const std::string cannotCreate = "EFCreateError: Cannot create file " + path;

    EXPECT_EQ(outcomeOf([&] {
                  catalogue.table.edit();
                  catalogue.name.setAsString("/pictures/renamed.bmp");
                  catalogue.table.post();
              }),
              cannotCreate);
    EXPECT_EQ(catalogue.table.state(), DataSetState::Browse);
    EXPECT_EQ(catalogue.name.asString(), "/pictures/renamed.bmp");
    // The count is 0 although the save failed, so it does not tell whether the file is up to date.
    // Here the table holds the new name while the file still has the old one.
    EXPECT_EQ(catalogue.table.changeCount(), 0);

    EXPECT_EQ(outcomeOf([&] { catalogue.table.deleteRecord(); }), cannotCreate);
    // One of the two records is gone from the table, while the file keeps both.
    EXPECT_EQ(catalogue.table.recordCount(), 1);
    EXPECT_EQ(readFile(path), saved);

    // Once the file may be written again, the next save writes everything.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    // The file missed a rename and a deletion. Since a save writes the whole packet and not just
    // the latest change, this one post brings them in along with the new record.
    addRecord("/pictures/three.bmp", 3, patternBytes(100, 13));
    EXPECT_EQ(readFile(path), catalogue.table.dataPacket());
}

// A bound control that fails when a pass closes the table: its error ends the pass, not the
// program; on the way out of an error of the pass, that error passes on.
TEST_F(CatalogueFileTest, AControlFailingWhenAPassClosesTheTableEndsOnlyThePass) {
    testing::CatalogueTable catalogue;
    catalogue.table.append();
    catalogue.name.setAsString("/pictures/1.bmp");
    catalogue.table.post();
    ASSERT_EQ(saveCatalogue(catalogue.table, path), std::error_code{});

    const std::function<void()> eachRecordDoes[] = {[] {}, [] { throw base::EReadError("the pass failed"); }};
    const char* const outcomes[] = {"EDatabaseError: the control failed", "EReadError: the pass failed"};
    for (int c = 0; c < 2; ++c) {
        testing::CatalogueTable scanned;
        TDataSource source(&scanned.table);
        test::RecordingLink control(&source);
        // Set only once the first record arrives, so notifications sent while the table is being
        // opened don't fail. After that the control throws on the state change that finds the
        // table closed.
        bool passing = false;
        control.onEvent = [&](DataEvent event, TField*) {
            if (passing && event == DataEvent::StateChanged && !scanned.table.active())
                throw base::EDatabaseError("the control failed");
        };
        EXPECT_EQ(outcomeOf([&] {
                      // In the second case the callback's error is already on its way out when
                      // closing the table makes the control throw. Letting a second exception
                      // escape from a destructor during unwinding would end the program, so the
                      // first has to win.
                      scanCatalogue(scanned.table, path, 16, [&](const ScannedRecord&) {
                          passing = true;
                          eachRecordDoes[c]();
                      });
                  }),
                  outcomes[c]);
        EXPECT_FALSE(scanned.table.active());
    }
}

}  // namespace
}  // namespace catalogue

namespace catalogue {
namespace {

// A file that another program cuts short in the middle of a pass ends the pass in an error, also
// where the missing bytes are passed over unread: the last value of the last record.
TEST_F(CatalogueFileTest, AFileCutShortWhileItIsScannedEndsInAnError) {
    testing::CatalogueTable catalogue;
    for (int number = 1; number <= 2; ++number) {
        catalogue.table.append();
        catalogue.image.setBytes(patternBytes(std::size_t{300} << 10, static_cast<std::uint8_t>(number)));
        if (number == 1) catalogue.name.setAsString("/pictures/1.bmp");  // the second has nothing after its picture
        catalogue.table.post();
    }
    ASSERT_EQ(saveCatalogue(catalogue.table, path), std::error_code{});
    const auto fullSize = std::filesystem::file_size(path);

    for (const PassedOver passedOver : {PassedOver::Skipped, PassedOver::Read}) {
        // The second record ends with its picture of 307200 bytes, so both cuts fall inside that
        // value, far beyond the 16 bytes kept. Skipping by a seek alone would not notice, since
        // seeking past the end of a file succeeds.
        for (const std::uintmax_t cut : {fullSize - 1000, fullSize - 1}) {
            SCOPED_TRACE(std::to_string(cut) + (passedOver == PassedOver::Read ? ", read" : ", skipped"));
            // The round before left the file truncated, so it is written whole again each time.
            ASSERT_EQ(saveCatalogue(catalogue.table, path), std::error_code{});
            testing::CatalogueTable scanned;
            int records = 0;
            EXPECT_EQ(testing::outcomeWithReasonOf([&] {
                          scanCatalogue(
                              scanned.table, path, 16,
                              [&](const ScannedRecord&) {
                                  if (++records == 1) std::filesystem::resize_file(path, cut);
                              },
                              files::FileSystem::standard(), passedOver);
                      }),
                      "EReadError: Stream read error (the file was cut short while being read)");
            // The second record must not be handed out: its value is known to be incomplete by the
            // time the pass ends.
            EXPECT_EQ(records, 1);
        }
    }
}

// What a pass hands out stays valid when it is kept beyond its record and beyond the pass: the
// records after it, of the same sizes, come through the same reader.
TEST_F(CatalogueFileTest, ValuesKeptFromAPassStayValid) {
    testing::CatalogueTable catalogue;
    std::vector<Bytes> pictures;
    for (std::uint8_t number = 1; number <= 3; ++number) {
        pictures.push_back(patternBytes(std::size_t{100} << 10, number));
        catalogue.table.append();
        catalogue.image.setBytes(pictures.back());
        catalogue.name.setAsString("/pictures/" + std::to_string(number) + ".bmp");
        catalogue.table.post();
    }
    ASSERT_EQ(saveCatalogue(catalogue.table, path), std::error_code{});

    // With 16 each kept value is a 16-byte beginning; with the largest number nothing is cut and
    // all 102400 bytes are kept. Because the pictures are equally long, a buffer reused for the
    // next record would show up as that record's bytes.
    for (const std::uint64_t keepAtMost : {std::uint64_t{16}, UINT64_MAX}) {
        SCOPED_TRACE(keepAtMost);
        testing::CatalogueTable scanned;
        std::vector<SharedBytes> kept;
        std::function<void(std::uint64_t, std::span<std::uint8_t>)> firstPieces;
        scanCatalogue(scanned.table, path, keepAtMost, [&](const ScannedRecord& record) {
            kept.push_back(scanned.image.value());
            if (record.number() == 1) firstPieces = scanned.image.pieceReader();
        });
        ASSERT_EQ(kept.size(), pictures.size());
        for (std::size_t index = 0; index < kept.size(); ++index) {
            const std::size_t length = std::min<std::uint64_t>(keepAtMost, pictures[index].size());
            EXPECT_EQ(Bytes(kept[index].bytes().begin(), kept[index].bytes().end()),
                      Bytes(pictures[index].begin(), pictures[index].begin() + length))
                << "record " << index + 1;
        }
        Bytes piece(8);
        // Called after the pass has ended, for 8 bytes from offset 8. That is bytes 8 to 15 of the
        // first picture, which lie within the 16 kept in the smaller round, so both rounds can
        // answer.
        firstPieces(8, piece);
        EXPECT_EQ(piece, Bytes(pictures[0].begin() + 8, pictures[0].begin() + 16));
    }
}

// A pass that reads what it passes over reads the whole file, yet shows each value's first bytes
// alone, as a pass that skips them does.
TEST_F(CatalogueFileTest, APassThatReadsWhatItPassesOverReadsEveryByteAndKeepsTheSame) {
    testing::CatalogueTable catalogue;
    const Bytes large = patternBytes(std::size_t{700} << 10, 1);
    const Bytes small = patternBytes(100, 2);
    for (const Bytes* picture : {&large, &small, &large}) {
        catalogue.table.append();
        catalogue.image.setBytes(*picture);
        catalogue.name.setAsString("/pictures/" + std::to_string(picture->size()) + ".bmp");
        catalogue.table.post();
    }
    ASSERT_EQ(saveCatalogue(catalogue.table, path), std::error_code{});
    const auto fileSize = std::filesystem::file_size(path);

    std::vector<std::string> seen[2];
    std::uint64_t bytesRead[2] = {};
    for (const PassedOver passedOver : {PassedOver::Skipped, PassedOver::Read}) {
        // Skipped becomes index 0 and Read index 1 in the two arrays.
        const int pass = passedOver == PassedOver::Read;
        // A new counter for each pass, so the bytes of one are not added to the other's.
        files::testing::CountingFileSystem fileSystem;
        testing::CatalogueTable scanned;
        scanCatalogue(
            scanned.table, path, 1000,
            [&](const ScannedRecord& record) {
                // Holds 1000 bytes for a large picture and all 100 for the small one, while
                // valueSize() still reports the full length. The first and last kept bytes go into
                // the text so that different content shows as well as a different length.
                const std::span<const std::uint8_t> kept = scanned.image.bytes();
                seen[pass].push_back(scanned.name.asString() + " " + std::to_string(kept.size()) + " of " +
                                     std::to_string(record.valueSize(scanned.image)) + " " + std::to_string(kept[0]) +
                                     std::to_string(kept[kept.size() - 1]));
            },
            fileSystem, passedOver);
        bytesRead[pass] = fileSystem.bytesRead;
    }
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_EQ(seen[1].size(), 3u);
    EXPECT_TRUE(seen[1][0].starts_with("/pictures/716800.bmp 1000 of 716800 ")) << seen[1][0];
    // Equality means that the reading pass fetches as many bytes as the file has, with nothing
    // read twice. The skipping pass keeps only 2100 picture bytes out of more than 1.4 million, so
    // even with buffering it should stay below a quarter.
    EXPECT_EQ(bytesRead[1], fileSize);
    EXPECT_LT(bytesRead[0], fileSize / 4);
}

}  // namespace
}  // namespace catalogue
