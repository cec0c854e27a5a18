// The portable helpers over the file system.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "FileTesting.h"
#include "files/FileSystem.h"
#ifndef _WIN32
#include "files/KernelCopy.h"
#endif

namespace files {
namespace {

// Runs the cases in order against one temporary folder, so later cases meet what earlier ones
// made: the second "a/b/c" must succeed because the first created it. "file" is the obstacle for
// the last two cases.
TEST(CreateDirectories, MakesTheMissingFoldersOnTheWayAndAcceptsAnExistingOne) {
    testing::TemporaryDirectory directory;
    testing::writeFile(directory / "file", {});
    const struct {
        std::string path;
        std::error_code error;
    } cases[] = {
        {directory / "a/b/c", {}},
        {directory / "a/b/c", {}},  // again: it exists
        {directory / "d//e/", {}},
        {directory / "file", std::make_error_code(std::errc::file_exists)},
        {directory / "file/below", std::make_error_code(std::errc::not_a_directory)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(createDirectories(FileSystem::standard(), c.path), c.error) << c.path;
        // After an error the path is no folder: "file" is still a regular file, and nothing can
        // exist below it.
        EXPECT_EQ(std::filesystem::is_directory(c.path), !c.error) << c.path;
    }
}

// A file that only reads, as a file of a system without seeks: the skip reads.
class ReadOnlyMemoryFile final : public File {
public:
    explicit ReadOnlyMemoryFile(std::size_t size) : size_(size) {}
    // Signals the end as success with bytesRead 0. position_ never exceeds size_, so the unsigned
    // subtraction cannot wrap: with 10 bytes left, a buffer of 64 gets 10, and the next read gets
    // 0.
    std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        bytesRead = std::min(buffer.size(), size_ - position_);
        std::fill_n(buffer.data(), bytesRead, std::uint8_t{0});
        position_ += bytesRead;
        return {};
    }
    std::error_code write(std::span<const std::uint8_t>) override { return unsupported(); }
    std::error_code sync() override { return unsupported(); }
    std::error_code tryLock() override { return unsupported(); }
    std::error_code status(FileStatus&) override { return unsupported(); }
    std::error_code setPermissions(unsigned) override { return unsupported(); }
    std::error_code setOwner(std::uint32_t, std::uint32_t) override { return unsupported(); }

private:
    // The other operations report an error instead of pretending to work, so a skip that relied on
    // one of them would show up in the test.
    static std::error_code unsupported() { return std::make_error_code(std::errc::not_supported); }
    std::size_t size_;
    std::size_t position_ = 0;
};

TEST(FileSkip, ReachingPastTheEndFailsAsAFileCutShort) {
    constexpr std::size_t kSize = 200000;
    testing::TemporaryDirectory directory;
    testing::writeFile(directory / "file", testing::patternBytes(kSize, 1));
    std::unique_ptr<File> real;
    ASSERT_EQ(FileSystem::standard().open(directory / "file", OpenMode::Read, real), std::error_code{});
    ReadOnlyMemoryFile memory(kSize);
    for (File* file : {real.get(), static_cast<File*>(&memory)}) {
        EXPECT_EQ(file->skip(kSize - 10), std::error_code{});
        EXPECT_EQ(file->skip(10), std::error_code{});  // to the very end
        EXPECT_EQ(file->skip(1), std::make_error_code(kFileEndedFirst));
    }
}

#ifndef _WIN32  // the kernel's range copy is Linux's
// A range copied between files goes through the kernel where it lands at the same place within a
// block as it lay, or is short; a long one that lands shifted is read and written instead. Either
// way the target holds the very bytes. Every kernel copy but the first starts on a 64 KiB boundary
// of the target, where the kernel's pieces fill its page cache with large pages.
TEST(FileCopy, ShiftedLongRangesAreReadAndWrittenAndEveryRangeArrivesWhole) {
    constexpr std::size_t kSize = 3 << 20;
    testing::TemporaryDirectory directory;
    const testing::Bytes source = testing::patternBytes(kSize, 3);
    testing::writeFile(directory / "source", source);
    std::uint64_t inKernel = 0;
    std::vector<std::uint64_t> startsInTarget;
    struct Watched {
        ~Watched() { setCopyFileRangeCall(nullptr); }
    } watched;
    setCopyFileRangeCall([&](int in, std::int64_t* offset, int out, std::size_t count) {
        startsInTarget.push_back(static_cast<std::uint64_t>(::lseek(out, 0, SEEK_CUR)));
        const long copied = systemCopyFileRange(in, offset, out, count);
        if (copied > 0) inKernel += static_cast<std::uint64_t>(copied);
        return copied;
    });
    const struct {
        std::size_t before;  // bytes written to the target first
        std::size_t offset;
        std::size_t count;
        bool kernel;
    } cases[] = {
        {7, 7, kSize - 7, true},             // same place within a block
        {4096 + 99, 99, kSize - 99, true},   // a whole block further on
        {4096, 4096, kSize - 4096, true},    // on a block, off 64 KiB
        {100, 7, kSize - 7, false},          // shifted
        {5000, 4096, (1 << 20) + 1, false},  // shifted, just long enough
        {100, 7, 1 << 16, true},             // shifted but short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.count) + " from " +
                     std::to_string(c.offset));
        inKernel = 0;
        startsInTarget.clear();
        std::unique_ptr<File> in;
        std::unique_ptr<File> out;
        ASSERT_EQ(FileSystem::standard().open(directory / "source", OpenMode::Read, in), std::error_code{});
        std::filesystem::remove(directory / "target");
        ASSERT_EQ(FileSystem::standard().createExclusive(directory / "target", out), std::error_code{});
        const testing::Bytes head(c.before, 0xA5);
        ASSERT_EQ(out->write(head), std::error_code{});
        ASSERT_EQ(in->copyTo(*out, c.offset, c.count), std::error_code{});
        out.reset();
        testing::Bytes expected = head;
        expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(c.offset),
                        source.begin() + static_cast<std::ptrdiff_t>(c.offset + c.count));
        EXPECT_EQ(testing::readFile(directory / "target"), expected);
        EXPECT_EQ(inKernel, c.kernel ? c.count : 0u);
        for (std::size_t call = 1; call < startsInTarget.size(); ++call)
            EXPECT_EQ(startsInTarget[call] % (64 << 10), 0u) << "call " << call << " of " << startsInTarget.size();
    }
}
#endif

}  // namespace
}  // namespace files
