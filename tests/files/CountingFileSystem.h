/*
 * Passes each call on to the system's file system and wraps only the files that open() returns, so
 * that their reads and status queries add to three shared counters. A test hands this object to
 * the code under test, lets it run and then looks at the counters. Files made new are handed out
 * unwrapped, and what is done through them is not counted. The wrapped files refer back to this
 * object, which must outlive them.
 */
#pragma once

// The system's file system, counting the bytes read from the files that it opens, and the calls that
// read them or ask for their status: what a lazy read costs, without a timing. Safe from several
// threads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "files/FileSystem.h"

namespace files::testing {

class CountingFileSystem final : public FileSystem {
public:
    // Nothing here resets the counters, so a test that measures one step compares the values
    // before and after it. Each is atomic by itself, but a read updates two of them in turn: a
    // look from another thread may see the bytes without the call.
    std::atomic<std::uint64_t> bytesRead{0};
    // Counts calls, not successes: a read that gives 100 bytes and a second that gives 0 at the
    // end of the file make 2 calls and 100 bytes.
    std::atomic<std::uint64_t> readCalls{0};
    std::atomic<std::uint64_t> statusCalls{0};

    std::error_code executablePath(std::string& path) override { return real().executablePath(path); }
    std::error_code open(const std::string& path, OpenMode mode, std::unique_ptr<File>& file) override {
        const std::error_code error = real().open(path, mode, file);
        // Only a successful open is wrapped. The system's file moves into the wrapper first, which
        // then takes its place in the caller's pointer.
        if (!error) file = std::make_unique<CountingFile>(*this, std::move(file));
        return error;
    }
    std::error_code createUnnamed(const std::string& directory, std::unique_ptr<File>& file) override {
        // Left unwrapped, so that link() can hand the system's file system a file of its own
        // making.
        return real().createUnnamed(directory, file);
    }
    std::error_code link(File& file, const std::string& path) override { return real().link(file, path); }
    std::error_code createExclusive(const std::string& path, std::unique_ptr<File>& file) override {
        return real().createExclusive(path, file);
    }
    std::error_code rename(const std::string& from, const std::string& to) override { return real().rename(from, to); }
    std::error_code exchange(const std::string& first, const std::string& second) override {
        return real().exchange(first, second);
    }
    std::error_code mayRemove(const std::string& path) override { return real().mayRemove(path); }
    std::error_code remove(const std::string& path) override { return real().remove(path); }
    std::error_code entryStatus(const std::string& path, FileStatus& status) override {
        return real().entryStatus(path, status);
    }
    std::error_code createDirectory(const std::string& path) override { return real().createDirectory(path); }
    std::error_code syncDirectory(const std::string& directory) override { return real().syncDirectory(directory); }
    std::error_code readSymlink(const std::string& path, std::string& target) override {
        return real().readSymlink(path, target);
    }
    // A query by path is not counted; statusCalls grows only by queries on an open file.
    std::error_code status(const std::string& path, FileStatus& status) override { return real().status(path, status); }
    std::error_code listDirectory(const std::string& directory, std::vector<std::string>& names) override {
        return real().listDirectory(directory, names);
    }
    unsigned newFilePermissions() override { return real().newFilePermissions(); }

private:
    // Forwards everything to the file it owns and adds to the owner's counters on the way; results
    // and errors reach the caller unchanged.
    class CountingFile final : public File {
    public:
        CountingFile(CountingFileSystem& owner, std::unique_ptr<File> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
            const std::error_code error = inner_->read(buffer, bytesRead);
            // The left side is the owner's total, the right side the parameter of the same name,
            // which holds what this one call read.
            owner_.bytesRead += bytesRead;
            ++owner_.readCalls;
            return error;
        }
        // Skipped bytes are not counted as read, so skipping over data leaves the totals as they
        // were.
        std::error_code skip(std::uint64_t count) override { return inner_->skip(count); }
        std::error_code readAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
            const std::error_code error = inner_->readAt(offset, buffer, bytesRead);
            // Counted like a sequential read, so the totals do not tell the two kinds apart.
            owner_.bytesRead += bytesRead;
            ++owner_.readCalls;
            return error;
        }
        // A copy in the kernel brings no byte into the process: not counted.
        std::error_code copyTo(File& destination, std::uint64_t offset, std::uint64_t count) override {
            return inner_->copyTo(destination, offset, count);
        }
        std::error_code write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
        std::error_code sync() override { return inner_->sync(); }
        std::error_code tryLock() override { return inner_->tryLock(); }
        std::error_code status(FileStatus& status) override {
            ++owner_.statusCalls;
            return inner_->status(status);
        }
        std::error_code setPermissions(unsigned permissions) override { return inner_->setPermissions(permissions); }
        std::error_code setOwner(std::uint32_t owner, std::uint32_t group) override {
            return inner_->setOwner(owner, group);
        }

    private:
        // A reference, not a share in ownership: a file used after its file system is gone would
        // write to dead counters.
        CountingFileSystem& owner_;
        std::unique_ptr<File> inner_;
    };

    // All instances work on the same system object; only the counters belong to each one.
    static FileSystem& real() { return FileSystem::standard(); }
};

}  // namespace files::testing
