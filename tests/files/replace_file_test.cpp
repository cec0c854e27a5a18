// Saving a file of any name (a picture) so that it never tears, and FileSizeOnDisk.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "FileTesting.h"
#include "files/FileSizeOnDisk.h"
#include "files/FileSystem.h"
#include "files/ReplaceFile.h"

namespace files {
namespace {

using testing::Bytes;
using testing::outcomeOf;
using testing::patternBytes;
using testing::permissionsOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

std::string save(const std::string& path, const Bytes& content) {
    return outcomeOf([&] {
        replaceFile(path, FileSystem::standard(), [&](ByteSink& sink) {
            // In two pieces, as a bitmap is written: its headers, then its pixels.
            const std::span<const std::uint8_t> all(content);
            sink.write(all.first(content.size() / 3));
            sink.write(all.subspan(content.size() / 3));
        });
    });
}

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

TEST(ReplaceFile, WhatCannotBeCreatedIsLeftAsItWas) {
    TemporaryDirectory directory;
    const Bytes old = patternBytes(100, 1);
    const std::string readOnly = directory / "read-only.bmp";
    writeFile(readOnly, old);
    ::chmod(readOnly.c_str(), 0444);
    const std::string folder = directory / "folder.bmp";
    std::filesystem::create_directory(folder);
    const std::string inMissingFolder = directory / "missing/x.bmp";

    for (const std::string& path : {readOnly, folder, inMissingFolder})
        EXPECT_EQ(save(path, patternBytes(10, 2)), "EFCreateError: Cannot create file " + path);
    EXPECT_EQ(readFile(readOnly), old);

    // Someone else's file in a folder open to all: the rename would work, the write may not.
    const std::string othersFile = directory / "others.bmp";
    writeFile(othersFile, old);
    ::chmod(othersFile.c_str(), 0644);
    ::chmod(directory.path().c_str(), 0777);
    EXPECT_EQ(testing::runAsNobody([&] { return save(othersFile, patternBytes(10, 2)); }),
              "EFCreateError: Cannot create file " + othersFile);
    EXPECT_EQ(readFile(othersFile), old);
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"folder.bmp", "others.bmp", "read-only.bmp"}));
}

// A failure in the middle of the writing: the old file stays whole and nothing is left beside it.
TEST(ReplaceFile, AFailureHalfWayLeavesTheOldFileWhole) {
    TemporaryDirectory directory;
    const std::string path = directory / "picture.bmp";
    const Bytes old = patternBytes(4000, 1);
    writeFile(path, old);
    const std::string outcome = outcomeOf([&] {
        replaceFile(path, FileSystem::standard(), [&](ByteSink& sink) {
            sink.write(patternBytes(3000, 2));
            throw base::EWriteError("the disk went away");
        });
    });
    EXPECT_EQ(outcome, "EWriteError: Stream write error");
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"picture.bmp"});
}

// A FIFO or a device is written in place; a FIFO that nobody reads fails at once instead of waiting.
TEST(ReplaceFile, ATargetThatIsNoRegularFileIsWrittenInPlace) {
    TemporaryDirectory directory;
    const std::string fifo = directory / "pipe.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(save(fifo, patternBytes(10, 1)), "EFCreateError: Cannot create file " + fifo);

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
        EXPECT_EQ(save("/dev/full", patternBytes(10, 1)), "EWriteError: Stream write error");
    }

    // A reader that goes away in the middle: an error, not the end of the program.
    std::thread quitter([&] {
        std::ifstream stream(fifo, std::ios::binary);
        char first[10];
        stream.read(first, sizeof first);
    });
    for (int attempt = 0; attempt < 500; ++attempt) {
        outcome = save(fifo, content);
        if (outcome != "EFCreateError: Cannot create file " + fifo) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    quitter.join();
    EXPECT_EQ(outcome, "EWriteError: Stream write error");
}

TEST(FileSizeOnDisk, EveryKindOfEntryCounts) {
    TemporaryDirectory directory;
    writeFile(directory / ".hidden.bmp", patternBytes(123, 1));
    std::filesystem::create_directory(directory / "folder");
    std::filesystem::create_symlink(".hidden.bmp", directory / "link.bmp");
    std::filesystem::create_symlink("nowhere-to-be-found", directory / "dangling.bmp");
    struct stat folder {};
    ASSERT_EQ(::stat((directory / "folder").c_str(), &folder), 0);

    EXPECT_EQ(fileSizeOnDisk(directory / ".hidden.bmp"), 123);
    EXPECT_EQ(fileSizeOnDisk(directory / "folder"), static_cast<std::int32_t>(folder.st_size));
    EXPECT_EQ(fileSizeOnDisk(directory / "link.bmp"), 123);
    EXPECT_EQ(fileSizeOnDisk(directory / "dangling.bmp"),
              static_cast<std::int32_t>(std::string("nowhere-to-be-found").size()));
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
