// Replacing a file so that it never tears, and FileSizeOnDisk.

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "FileTesting.h"
#include "files/FileSizeOnDisk.h"
#include "files/FileSystem.h"
#include "files/ReplaceFile.h"

namespace files {
namespace {

using testing::Bytes;
using testing::outcomeWithReasonOf;
using testing::patternBytes;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// The options of a picture save.
ReplaceOptions inPlaceOptions() {
    ReplaceOptions options;
    options.writeSpecialFilesInPlace = true;
    return options;
}

// "ok", or the error with its reason.
std::string save(const std::string& path, const Bytes& content, const ReplaceOptions& options = inPlaceOptions()) {
    return outcomeWithReasonOf([&] {
        (void)replaceFile(path, FileSystem::standard(), options, [&](ByteSink& sink) {
            // In two pieces, as a bitmap is written: its headers, then its pixels.
            const std::span<const std::uint8_t> all(content);
            sink.write(all.first(content.size() / 3));
            sink.write(all.subspan(content.size() / 3));
        });
    });
}

#ifndef _WIN32  // POSIX only: permission bits, owners and groups, other users, symbolic links, FIFOs
using testing::Ownership;
using testing::ownershipOf;
using testing::permissionsOf;

bool runningAsRoot() { return ::geteuid() == 0; }

TEST(ReplaceFile, CreatesAndReplacesKeepingThePermissions) {
    TemporaryDirectory directory;
    const std::string path = directory / "picture.bmp";
    const Bytes first = patternBytes(5000, 1);
    EXPECT_EQ(save(path, first), "ok");
    EXPECT_EQ(readFile(path), first);
    EXPECT_EQ(permissionsOf(path), FileSystem::standard().newFilePermissions());

    ::chmod(path.c_str(), 0640);
    const Bytes second = patternBytes(300, 2);
    EXPECT_EQ(save(path, second), "ok");
    EXPECT_EQ(readFile(path), second);
    EXPECT_EQ(permissionsOf(path), 0640u);
    EXPECT_EQ(save(path, {}), "ok");
    EXPECT_EQ(readFile(path), Bytes{});
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"picture.bmp"});
}

TEST(ReplaceFile, ASymbolicLinkKeepsLeadingToTheNewContent) {
    TemporaryDirectory directory;
    const std::string target = directory / "real.bmp";
    const std::string link = directory / "link.bmp";
    writeFile(target, patternBytes(100, 1));
    std::filesystem::create_symlink("real.bmp", link);
    const Bytes content = patternBytes(200, 2);
    EXPECT_EQ(save(link, content), "ok");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(target), content);

    // A link to a missing file: the file is made where the link points.
    const std::string dangling = directory / "dangling.bmp";
    std::filesystem::create_symlink("made.bmp", dangling);
    EXPECT_EQ(save(dangling, content), "ok");
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(readFile(directory / "made.bmp"), content);
}

#endif

TEST(ReplaceFile, WhatCannotBeReplacedIsLeftAsItWasAndTheSystemsReasonGiven) {
    TemporaryDirectory directory;
    const Bytes old = patternBytes(100, 1);
    const std::string readOnly = directory / "read-only.bmp";
    writeFile(readOnly, old);
    std::filesystem::permissions(readOnly, std::filesystem::perms(0444));  // the read-only attribute on Windows
    const std::string folder = directory / "folder.bmp";
    std::filesystem::create_directory(folder);
    ReplaceOptions replaceOnly;
#ifndef _WIN32
    const std::string fifo = directory / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif

    const struct {
        std::string path;
        ReplaceOptions options;
        const char* reason;
    } cases[] = {
        {readOnly, inPlaceOptions(), "the file is read-only"},
#ifdef _WIN32
        {folder, inPlaceOptions(), "Permission denied"},
#else
        {folder, inPlaceOptions(), "Is a directory"},
#endif
        {folder, replaceOnly, "not a regular file"},
        {directory / "missing/x.bmp", inPlaceOptions(), "No such file or directory"},
#ifndef _WIN32
        // Nobody reads the FIFO: the open fails at once instead of waiting.
        {fifo, inPlaceOptions(), "No such device or address"},
        {fifo, replaceOnly, "not a regular file"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save(c.path, patternBytes(10, 2), c.options),
                  "EFCreateError: Cannot create file " + c.path + " (" + c.reason + ")");
    }
    EXPECT_EQ(readFile(readOnly), old);
#ifndef _WIN32
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"folder.bmp", "pipe.bmp", "read-only.bmp"}));
#else
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"folder.bmp", "read-only.bmp"}));
#endif
}

#ifndef _WIN32

// Permissions are the system's to check, for another user than root: the test becomes "nobody".
TEST(ReplaceFile, AUsersWritePermissionDecidesAndReadPermissionIsNotNeeded) {
    if (!runningAsRoot()) GTEST_SKIP() << "becoming another user needs root";
    TemporaryDirectory directory;
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
    const Bytes old = patternBytes(100, 1);
    const Bytes content = patternBytes(10, 2);
    // Someone else's file in a folder open to all: the rename would work, the write may not.
    const std::string othersFile = directory / "others.bmp";
    writeFile(othersFile, old);
    ::chmod(othersFile.c_str(), 0644);
    // The user's own file that it may write but not read.
    const std::string writeOnly = directory / "write-only.bmp";
    writeFile(writeOnly, old);
    ASSERT_EQ(::chown(writeOnly.c_str(), testing::kNobody, testing::kNogroup), 0);
    ::chmod(writeOnly.c_str(), 0200);

    EXPECT_EQ(testing::runAsNobody([&] { return save(othersFile, content); }),
              "EFCreateError: Cannot create file " + othersFile + " (Permission denied)");
    EXPECT_EQ(readFile(othersFile), old);
    EXPECT_EQ(testing::runAsNobody([&] { return save(writeOnly, content); }), "ok");
    EXPECT_EQ(readFile(writeOnly), content);
    EXPECT_EQ(permissionsOf(writeOnly), 0200u);
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"others.bmp", "write-only.bmp"}));
}

TEST(ReplaceFile, OwnerAndGroupAreKeptWhereTheSaverMaySetThem) {
    if (!runningAsRoot()) GTEST_SKIP() << "giving files to other users and becoming them needs root";
    using testing::kDaemon;
    using testing::kUsersGroup;
    using Case = testing::OwnershipCase;
    const std::vector<Case>& cases = testing::ownershipCases();
    TemporaryDirectory directory;
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
    const std::string path = directory / "picture.bmp";
    const Bytes content = patternBytes(300, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        writeFile(path, patternBytes(100, 1));
        ASSERT_EQ(::chown(path.c_str(), c.before.owner, c.before.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.permissions), 0);
        const auto saveAndReport = [&] { return save(path, content); };
        EXPECT_EQ(c.saver == 0 ? saveAndReport() : testing::runAs(c.saver, c.saverGroup, c.saverGroups, saveAndReport),
                  "ok");
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(ownershipOf(path), c.after);
        EXPECT_EQ(permissionsOf(path), c.permissions);
    }

    // Without keepOwnership the new file is the saver's, with a new file's permission bits.
    ReplaceOptions fresh;
    fresh.keepOwnership = false;
    ASSERT_EQ(::chown(path.c_str(), kDaemon, kUsersGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    EXPECT_EQ(save(path, content, fresh), "ok");
    EXPECT_EQ(ownershipOf(path), (Ownership{::geteuid(), ::getegid()}));
    EXPECT_EQ(permissionsOf(path), FileSystem::standard().newFilePermissions());
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"picture.bmp"});
}

// A failure in the middle of the writing: the old file stays whole and nothing is left beside it.
#endif

TEST(ReplaceFile, AFailureHalfWayLeavesTheOldFileWhole) {
    TemporaryDirectory directory;
    const std::string path = directory / "picture.bmp";
    const Bytes old = patternBytes(4000, 1);
    writeFile(path, old);
    const auto failingHalfWay = [&](ReplaceOptions options, const std::function<void()>& fail) {
        return outcomeWithReasonOf([&] {
            (void)replaceFile(path, FileSystem::standard(), options, [&](ByteSink& sink) {
                sink.write(patternBytes(3000, 2));
                fail();
            });
        });
    };
    ReplaceOptions locked;
    locked.lockNewFile = true;
    for (const ReplaceOptions& options : {inPlaceOptions(), locked}) {
        EXPECT_EQ(failingHalfWay(options,
                                 [] { throw base::EWriteError(base::kStreamWriteError, "No space left on device"); }),
                  "EWriteError: Stream write error (No space left on device)");
        // Any other error of the content is a failed write, its text the reason.
        EXPECT_EQ(failingHalfWay(options, [] { throw base::EInvalidGraphic("Bitmap image is not valid"); }),
                  "EWriteError: Stream write error (Bitmap image is not valid)");
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"picture.bmp"});
}

#ifndef _WIN32  // POSIX only: FIFOs
// A FIFO or a device is written in place; a FIFO that nobody reads fails at once instead of waiting.
TEST(ReplaceFile, ATargetThatIsNoRegularFileIsWrittenInPlace) {
    TemporaryDirectory directory;
    const std::string fifo = directory / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] {
        std::ifstream stream(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    });
    const Bytes content = patternBytes(300000, 2);  // more than the pipe holds
    std::string outcome;
    for (int attempt = 0; attempt < 500; ++attempt) {  // until the reader has opened its end
        outcome = save(fifo, content);
        if (outcome == "ok") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(outcome, "ok");
    EXPECT_EQ(received, content);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(save("/dev/full", patternBytes(10, 1)), "EWriteError: Stream write error (No space left on device)");
    }

    // A reader that goes away in the middle: an error, not the end of the program.
    std::thread quitter([&] {
        std::ifstream stream(fifo, std::ios::binary);
        char first[10];
        stream.read(first, sizeof first);
    });
    for (int attempt = 0; attempt < 500; ++attempt) {
        outcome = save(fifo, content);
        if (!outcome.starts_with("EFCreateError")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    quitter.join();
    EXPECT_EQ(outcome, "EWriteError: Stream write error (Broken pipe)");
}

#endif

TEST(FileSizeOnDisk, EveryKindOfEntryCounts) {
    TemporaryDirectory directory;
    writeFile(directory / ".hidden.bmp", patternBytes(123, 1));
    std::filesystem::create_directory(directory / "folder");
#ifdef _WIN32
    // A folder's entry has no length here; hidden is an attribute.
    ASSERT_TRUE(::SetFileAttributesW(base::pathFromUtf8(directory / ".hidden.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(fileSizeOnDisk(directory / "folder"), 0);
#else
    std::filesystem::create_symlink(".hidden.bmp", directory / "link.bmp");
    std::filesystem::create_symlink("nowhere-to-be-found", directory / "dangling.bmp");
    struct stat folder {};
    ASSERT_EQ(::stat((directory / "folder").c_str(), &folder), 0);
    EXPECT_EQ(fileSizeOnDisk(directory / "folder"), static_cast<std::int32_t>(folder.st_size));
    EXPECT_EQ(fileSizeOnDisk(directory / "link.bmp"), 123);
    EXPECT_EQ(fileSizeOnDisk(directory / "dangling.bmp"),
              static_cast<std::int32_t>(std::string("nowhere-to-be-found").size()));
#endif

    EXPECT_EQ(fileSizeOnDisk(directory / ".hidden.bmp"), 123);
    EXPECT_EQ(fileSizeOnDisk(directory / "missing.bmp"), -1);
    EXPECT_EQ(fileSizeOnDisk(""), -1);

    // A relative name is looked up in the current directory.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    EXPECT_EQ(fileSizeOnDisk(".hidden.bmp"), 123);
    EXPECT_EQ(fileSizeOnDisk("./folder/../.hidden.bmp"), 123);
    std::filesystem::current_path(previous);
}

TEST(FileSizeOnDisk, OnlyTheLow32BitsAreTakenAsASignedNumber) {
    TemporaryDirectory directory;
    const struct {
        std::uint64_t length;
        std::int32_t size;
    } cases[] = {
        {(std::uint64_t{1} << 32) + 5, 5},
        {(std::uint64_t{1} << 31) + 1, INT32_MIN + 1},
        {(std::uint64_t{1} << 32) - 1, -1},
    };
    for (const auto& c : cases) {
        const std::string path = directory / "sparse.bmp";
        writeFile(path, {});
        std::filesystem::resize_file(path, c.length);
        EXPECT_EQ(fileSizeOnDisk(path), c.size) << c.length;
    }
}

}  // namespace
}  // namespace files
