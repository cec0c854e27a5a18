// Every call that a save or a load makes to the file system is made to fail in turn, first call, second
// call and so on, until the operation gets through without reaching the failing call. After every
// failure the catalogue file must be the old one, whole, and no temporary file may be left.

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "CatalogueFileTesting.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/DataPacketSink.h"
#include "files/FileSystem.h"

namespace catalogue {
namespace {

using testing::Bytes;
using testing::outcomeOf;
using testing::patternBytes;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Passes every call to the standard file system, except that call number `failAt` (counting from 1)
// fails, or with `persistent` that one and every later one, as a disk that has gone away.
class FaultyFileSystem final : public files::FileSystem {
public:
    int failAt = 0;
    bool persistent = false;
    bool unnamedFilesSupported = true;
    bool exchangeSupported = true;
    int calls = 0;
    std::string failedCall;
    // Run once, just before the next lock is taken, and before the next exchange of names.
    std::function<void()> beforeLock;
    std::function<void()> beforeExchange;
    // Run before every read of a file.
    std::function<void()> beforeRead;

    void reset(int failingCall) {
        failAt = failingCall;
        calls = 0;
        failedCall.clear();
    }

    // True when this call is to fail.
    bool fails(const char* call) {
        ++calls;
        if (calls == failAt) failedCall = call;
        return failAt > 0 && (calls == failAt || (persistent && calls > failAt));
    }

    static std::error_code injected() { return std::make_error_code(std::errc::io_error); }

    class FaultyFile final : public files::File {
    public:
        FaultyFile(FaultyFileSystem& owner, std::unique_ptr<files::File> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        files::File& inner() { return *inner_; }

        std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
            if (owner_.beforeRead) owner_.beforeRead();
            return owner_.fails("read") ? injected() : inner_->read(buffer, bytesRead);
        }
        std::error_code readAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
            if (owner_.beforeRead) owner_.beforeRead();
            return owner_.fails("readAt") ? injected() : inner_->readAt(offset, buffer, bytesRead);
        }
        std::error_code copyTo(File& destination, std::uint64_t offset, std::uint64_t count) override {
            if (owner_.fails("copyTo")) return std::make_error_code(std::errc::no_space_on_device);
            auto* const faulty = dynamic_cast<FaultyFile*>(&destination);
            return inner_->copyTo(faulty != nullptr ? faulty->inner() : destination, offset, count);
        }
        std::error_code write(std::span<const std::uint8_t> bytes) override {
            // A failing write leaves part of its bytes behind, as a full disk does.
            if (owner_.fails("write")) {
                (void)inner_->write(bytes.first(bytes.size() / 2));
                return std::make_error_code(std::errc::no_space_on_device);
            }
            return inner_->write(bytes);
        }
        std::error_code sync() override { return owner_.fails("sync") ? injected() : inner_->sync(); }
        std::error_code tryLock() override {
            if (owner_.beforeLock) std::exchange(owner_.beforeLock, nullptr)();
            return owner_.fails("tryLock") ? injected() : inner_->tryLock();
        }
        std::error_code status(files::FileStatus& status) override {
            return owner_.fails("file status") ? injected() : inner_->status(status);
        }
        std::error_code setPermissions(unsigned permissions) override {
            return owner_.fails("setPermissions") ? injected() : inner_->setPermissions(permissions);
        }
        std::error_code setOwner(std::uint32_t owner, std::uint32_t group) override {
            return owner_.fails("setOwner") ? injected() : inner_->setOwner(owner, group);
        }
        std::error_code readAttributes(files::FileAttributes& attributes) override {
            return owner_.fails("readAttributes") ? injected() : inner_->readAttributes(attributes);
        }
        std::error_code writeAttributes(const files::FileAttributes& attributes) override {
            return owner_.fails("writeAttributes") ? injected() : inner_->writeAttributes(attributes);
        }

    private:
        FaultyFileSystem& owner_;
        std::unique_ptr<files::File> inner_;
    };

    std::error_code executablePath(std::string& path) override {
        return fails("executablePath") ? injected() : real().executablePath(path);
    }
    std::error_code open(const std::string& path, files::OpenMode mode, std::unique_ptr<files::File>& file) override {
        return fails("open") ? injected() : wrap(real().open(path, mode, file), file);
    }
    std::error_code createUnnamed(const std::string& directory, std::unique_ptr<files::File>& file) override {
        if (fails("createUnnamed")) return injected();
        if (!unnamedFilesSupported) return std::make_error_code(std::errc::not_supported);
        return wrap(real().createUnnamed(directory, file), file);
    }
    std::error_code link(files::File& file, const std::string& path) override {
        return fails("link") ? injected() : real().link(static_cast<FaultyFile&>(file).inner(), path);
    }
    std::error_code createExclusive(const std::string& path, std::unique_ptr<files::File>& file) override {
        return fails("createExclusive") ? injected() : wrap(real().createExclusive(path, file), file);
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return fails("rename") ? injected() : real().rename(from, to);
    }
    std::error_code exchange(const std::string& first, const std::string& second) override {
        if (fails("exchange")) return injected();
        if (beforeExchange) std::exchange(beforeExchange, nullptr)();
        if (!exchangeSupported) return std::make_error_code(std::errc::not_supported);
        return real().exchange(first, second);
    }
    std::error_code mayRemove(const std::string& path) override {
        return fails("mayRemove") ? injected() : real().mayRemove(path);
    }
    std::error_code remove(const std::string& path) override {
        return fails("remove") ? injected() : real().remove(path);
    }
    std::error_code createDirectory(const std::string& path) override {
        return fails("createDirectory") ? injected() : real().createDirectory(path);
    }
    std::error_code syncDirectory(const std::string& directory) override {
        return fails("syncDirectory") ? injected() : real().syncDirectory(directory);
    }
    std::error_code readSymlink(const std::string& path, std::string& target) override {
        return fails("readSymlink") ? injected() : real().readSymlink(path, target);
    }
    std::error_code status(const std::string& path, files::FileStatus& status) override {
        return fails("status") ? injected() : real().status(path, status);
    }
    std::error_code entryStatus(const std::string& path, files::FileStatus& status) override {
        return fails("entryStatus") ? injected() : real().entryStatus(path, status);
    }
    std::error_code listDirectory(const std::string& directory, std::vector<std::string>& names) override {
        return fails("listDirectory") ? injected() : real().listDirectory(directory, names);
    }
    unsigned newFilePermissions() override { return real().newFilePermissions(); }

private:
    static files::FileSystem& real() { return files::FileSystem::standard(); }

    std::error_code wrap(std::error_code error, std::unique_ptr<files::File>& file) {
        if (!error) file = std::make_unique<FaultyFile>(*this, std::move(file));
        return error;
    }
};

// Sends the content in a few pieces, two small ones and the rest, so that a save makes several writes.
void sendInPieces(const Bytes& content, DataPacketSink& sink) {
    std::span<const std::uint8_t> rest(content);
    for (const std::size_t piece : {std::size_t{10}, std::size_t{20}, std::size_t{3} << 20}) {
        const std::size_t count = std::min(piece, rest.size());
        sink.write(rest.first(count));
        rest = rest.subspan(count);
    }
    sink.write(rest);
}

// What a save gives when `call` is the first to fail: "ok" for a call that may fail without harm,
// "Cannot create file" until the temporary file exists (made and locked), "Stream write error"
// after. On a disk that stays broken the harmless calls are followed by failing ones, which decide.
std::string outcomeWhenFailing(const std::string& call, bool persistent, bool exchanges, const std::string& path) {
    const std::string cannotCreate = "EFCreateError: Cannot create file " + path;
    const std::string writeError = "EWriteError: Stream write error";
    // Making an unnamed file (a named one is made instead), the tidying of stale temporary files,
    // keeping an owner that is already the saver's, the removal of the replaced file's last name
    // (a later save tidies it away) and the flush of the directory after the rename: the save has
    // happened then, and the flush's failure is returned.
    if (call == "syncDirectory" || call == "remove") return "ok";
    // The look at what the swap of names gave back: where the names cannot be swapped back either,
    // the new file stays in place.
    if (call == "entryStatus" && persistent && exchanges) return "ok";
    if (call == "createUnnamed" || call == "listDirectory") return persistent ? cannotCreate : "ok";
    if (call == "setOwner") return persistent ? writeError : "ok";
    if (call == "readSymlink" || call == "status" || call == "open" || call == "file status" || call == "tryLock" ||
        call == "mayRemove" || call == "createExclusive")
        return cannotCreate;
    if (call == "write" || call == "readAttributes" || call == "setPermissions" || call == "writeAttributes" ||
        call == "sync" || call == "link" || call == "exchange" || call == "entryStatus" || call == "rename")
        return writeError;
    return "a call that no save is expected to make";
}

struct SaveCase {
    const char* what;
    bool fileExists;
    bool unnamedFilesSupported;
    bool persistent;
    bool exchangeSupported = true;
};

void PrintTo(const SaveCase& c, std::ostream* stream) { *stream << c.what; }

class SaveFailureTest : public ::testing::TestWithParam<SaveCase> {
protected:
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    const Bytes oldContent = patternBytes(1000, 3);
    const Bytes newContent = patternBytes((std::size_t{1} << 20) + 1000, 4);
};

TEST_P(SaveFailureTest, EveryFailingCallLeavesTheOldFileWholeAndNoTemporaryFile) {
    const SaveCase& c = GetParam();
    const std::vector<std::string> onlyTheCatalogue =
        c.fileExists ? std::vector<std::string>{"Immagini.cds"} : std::vector<std::string>{};
    FaultyFileSystem fileSystem;
    fileSystem.persistent = c.persistent;
    fileSystem.unnamedFilesSupported = c.unnamedFilesSupported;
    fileSystem.exchangeSupported = c.exchangeSupported;
    std::set<std::string> failedCalls;
#ifdef _WIN32
    const bool unnamedFiles = false;  // Windows has no unnamed files and swaps no names
    const bool exchanges = false;
#else
    const bool unnamedFiles = c.unnamedFilesSupported;
    const bool exchanges = c.exchangeSupported;
#endif

    for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 200) << "the save never got through";
        std::filesystem::remove(path);
        if (c.fileExists) {
            writeFile(path, oldContent);
#ifndef _WIN32
            ::chmod(path.c_str(), 0640);
#endif
        }
        fileSystem.reset(failAt);
        std::optional<std::error_code> flushError;
        const std::string outcome = outcomeOf([&] {
            flushError =
                writeCatalogueFile(path, fileSystem, [&](DataPacketSink& sink) { sendInPieces(newContent, sink); });
        });
        if (fileSystem.calls < failAt) {
            EXPECT_EQ(outcome, "ok");
            break;
        }
        const std::string& call = fileSystem.failedCall;
        SCOPED_TRACE("call " + std::to_string(failAt) + ", " + call + ": " + outcome);
        failedCalls.insert(call);

        EXPECT_EQ(outcome, outcomeWhenFailing(call, c.persistent, exchanges, path));
        if (outcome == "ok") {
            EXPECT_EQ(readFile(path), newContent);
            EXPECT_EQ(flushError.has_value() && *flushError,
                      call == "syncDirectory" ||
                          (c.persistent && (call == "remove" || (exchanges && call == "entryStatus"))));
        } else {
            if (c.fileExists) {
                EXPECT_EQ(readFile(path), oldContent);
                EXPECT_EQ(readCatalogueFile(path, files::FileSystem::standard()).size(), oldContent.size());
#ifndef _WIN32
                EXPECT_EQ(testing::permissionsOf(path), 0640u);
#endif
            }
        }
        // A disk that stays broken can keep a named temporary file from being removed, as can a
        // failed removal of the replaced file's last name.
        if (!c.persistent && call != "remove") {
            EXPECT_EQ(directory.entries(),
                      outcome == "ok" ? std::vector<std::string>{"Immagini.cds"} : onlyTheCatalogue);
        }
        for (const auto& name : directory.entries())
            if (name != "Immagini.cds") std::filesystem::remove(directory / name);
    }

    // The loop reached every step of a save.
    std::vector<const char*> steps = {"readSymlink", "tryLock", "write", "sync", "setPermissions", "syncDirectory"};
    steps.push_back(unnamedFiles ? "link" : "createExclusive");
    if (c.fileExists) {
        steps.insert(steps.end(), {"open", "status", "setOwner", "mayRemove", "readAttributes", "writeAttributes",
                                   "exchange", "entryStatus"});
        steps.push_back(exchanges ? "remove" : "rename");
    } else {
        steps.push_back("rename");
    }
    for (const char* step : steps) EXPECT_TRUE(failedCalls.count(step)) << step;
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveFailureTest,
                         ::testing::Values(SaveCase{"ReplacingThroughAnUnnamedFile", true, true, false},
                                           SaveCase{"ReplacingThroughANamedFile", true, false, false},
                                           SaveCase{"CreatingTheFile", false, true, false},
                                           SaveCase{"ReplacingOnADiskThatStaysBroken", true, true, true},
                                           SaveCase{"ReplacingThroughANamedFileOnADiskThatStaysBroken", true, false,
                                                    true},
                                           SaveCase{"ReplacingWhereNamesCannotBeExchanged", true, true, false, false}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.what); });

TEST(LoadFailureTest, EveryFailingCallEndsInAFileError) {
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    const Bytes content = patternBytes((std::size_t{3} << 20) + 5, 5);
    writeFile(path, content);
    FaultyFileSystem fileSystem;
    for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 100) << "the load never got through";
        fileSystem.reset(failAt);
        SharedBytes loaded;
        const std::string outcome = outcomeOf([&] { loaded = readCatalogueFile(path, fileSystem); });
        if (fileSystem.calls < failAt) {
            EXPECT_EQ(outcome, "ok");
            EXPECT_TRUE(std::equal(content.begin(), content.end(), loaded.data(), loaded.data() + loaded.size()));
            EXPECT_GE(failAt, 3);
            break;
        }
        SCOPED_TRACE(fileSystem.failedCall);
        EXPECT_TRUE(outcome == "EFOpenError: Cannot open file " + path || outcome == "EReadError: Stream read error")
            << outcome;
    }
}

// Another instance's save may rename its new file over the name after this one opened the old file but
// before it took the lock. The lock on the old file protects nothing then: the file is opened again.
TEST(ReplacedWhileOpeningTest, TheLockIsTakenOnTheFileThatTheNameHolds) {
    if (testing::renamesOnlyOverClosedFiles()) GTEST_SKIP() << "no program can rename over an open file here";
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    const std::string otherInstancesSave = directory / "other";
    const Bytes content = patternBytes(100, 6);
    const Bytes otherContent = patternBytes(200, 7);
    const Bytes newContent = patternBytes(300, 8);
    FaultyFileSystem fileSystem;
    const auto renameOtherSaveOverTheName = [&] {
        writeFile(otherInstancesSave, otherContent);
#ifndef _WIN32
        ::chmod(otherInstancesSave.c_str(), 0604);
#endif
        std::filesystem::rename(otherInstancesSave, path);
    };

    writeFile(path, content);
    fileSystem.beforeLock = renameOtherSaveOverTheName;
    CatalogueLock lock = lockCatalogue(path, fileSystem);
    // The other file is the one locked now: replacing the name again fails.
    const std::string lockedOut = outcomeOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); });
    EXPECT_EQ(lockedOut, "EFOpenError: Cannot open file " + path);
    lock.release();

    writeFile(path, content);
#ifndef _WIN32
    ::chmod(path.c_str(), 0600);
#endif
    fileSystem.beforeLock = renameOtherSaveOverTheName;
    writeCatalogueFile(path, fileSystem, [&](DataPacketSink& sink) { sink.write(newContent); });
    EXPECT_EQ(readFile(path), newContent);
#ifndef _WIN32
    // The permissions are those of the file that was replaced, the other instance's.
    EXPECT_EQ(testing::permissionsOf(path), 0604u);
#endif
}

// A program that ignores the lock renames its file over the name while a save writes: the save finds
// it when it puts its file in place (the swap of names is undone; where names cannot be swapped, the
// look just before the rename sees it), leaves it at the name, and saves the records beside it.
TEST(ReplacedWhileSavingTest, TheOtherFileStaysAndTheRecordsGoBesideIt) {
    if (testing::renamesOnlyOverClosedFiles()) GTEST_SKIP() << "no program can rename over an open file here";
    for (const bool exchangeSupported : {true, false}) {
        SCOPED_TRACE(exchangeSupported ? "names swapped" : "names looked at");
        TemporaryDirectory directory;
        const std::string path = directory / "Immagini.cds";
        const Bytes otherContent = patternBytes(200, 7);
        const Bytes newContent = patternBytes(300, 8);
        writeFile(path, patternBytes(100, 6));
        FaultyFileSystem fileSystem;
        fileSystem.exchangeSupported = exchangeSupported;
        CatalogueLock lock = lockCatalogue(path, fileSystem);
        fileSystem.beforeExchange = [&] {
            writeFile(directory / "other", otherContent);
            std::filesystem::rename(directory / "other", path);
        };
        EXPECT_EQ(testing::outcomeWithReasonOf(
                      [&] { writeCatalogueFile(lock, [&](DataPacketSink& sink) { sink.write(newContent); }); }),
                  "EFCreateError: Cannot create file " + path +
                      " (another program replaced it; the records are saved beside it, in " +
                      (directory / "Immagini.unsaved.cds") + ")");
        EXPECT_EQ(readFile(path), otherContent);
        EXPECT_EQ(readFile(directory / "Immagini.unsaved.cds"), newContent);
        EXPECT_EQ(directory.entries(), (std::vector<std::string>{"Immagini.cds", "Immagini.unsaved.cds"}));
    }
}

#ifndef _WIN32  // POSIX only: another program may cut short a file that a load has open and locked
// A file that another program cuts short while a load reads it, after the load has taken its size:
// inside the header, inside the descriptions (before either is read, or between the two reads), inside
// the records. Every load ends in a read error and leaves the table closed.
TEST(LoadFailureTest, AFileCutShortWhileItIsLoadedEndsInAReadError) {
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    testing::CatalogueTable catalogue;
    catalogue.table.append();
    catalogue.image.setBytes(patternBytes(std::size_t{300} << 10, 3));
    catalogue.name.setAsString("/pictures/3.bmp");
    catalogue.table.post();
    const Bytes content = catalogue.table.dataPacket();
    struct Cut {
        std::size_t length;
        int beforeRead;  // 1 for the first read of the file
    };
    for (const Cut cut : {Cut{10, 1}, Cut{60, 1}, Cut{60, 2}, Cut{content.size() / 2, 3}}) {
        for (const bool forChange : {false, true}) {
            SCOPED_TRACE(std::to_string(cut.length) + " bytes before read " + std::to_string(cut.beforeRead) +
                         (forChange ? ", for a change" : ""));
            writeFile(path, content);
            FaultyFileSystem fileSystem;
            int reads = 0;
            fileSystem.beforeRead = [&] {
                if (++reads == cut.beforeRead) std::filesystem::resize_file(path, cut.length);
            };
            testing::CatalogueTable loaded;
            EXPECT_EQ(testing::outcomeWithReasonOf([&] {
                          if (forChange)
                              (void)loadCatalogueForChange(loaded.table, path, fileSystem);
                          else
                              loadCatalogue(loaded.table, path, fileSystem);
                      }),
                      "EReadError: Stream read error (the file was cut short while being read)");
            EXPECT_FALSE(loaded.table.active());
        }
    }
}
#endif

}  // namespace
}  // namespace catalogue
