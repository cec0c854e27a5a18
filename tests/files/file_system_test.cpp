// The portable helpers over the file system.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "FileTesting.h"
#include "files/FileSystem.h"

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

// Holds a real file and a read-only one to the same result: 199990 + 10 lands exactly on the size
// of 200000 and succeeds, and one byte more gives kFileEndedFirst.
TEST(FileSkip, ReachingPastTheEndFailsAsAFileCutShort) {
    constexpr std::size_t kSize = 200000;
    testing::TemporaryDirectory directory;
    testing::writeFile(directory / "file", testing::patternBytes(kSize, 1));
    std::unique_ptr<File> real;
    ASSERT_EQ(FileSystem::standard().open(directory / "file", OpenMode::Read, real), std::error_code{});
    ReadOnlyMemoryFile memory(kSize);
    // The cast gives both list elements the type File*, without which the initializer list has no
    // single type to deduce.
    for (File* file : {real.get(), static_cast<File*>(&memory)}) {
        EXPECT_EQ(file->skip(kSize - 10), std::error_code{});
        EXPECT_EQ(file->skip(10), std::error_code{});  // to the very end
        EXPECT_EQ(file->skip(1), std::make_error_code(kFileEndedFirst));
    }
}

}  // namespace
}  // namespace files
