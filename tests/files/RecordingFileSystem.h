#pragma once

// The system's file system, watched: it records the content of every file that a save renames into
// place, in order, can hold the writes of saves at a gate until the test opens it, and can make
// renames fail and new files run out of room. Safe to use from several threads at once, as the background save does.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "files/FileSystem.h"

namespace files::testing {

class RecordingFileSystem final : public FileSystem {
public:
    using Bytes = std::vector<std::uint8_t>;

    // While closed, every write of a new file waits, so a save stays running.
    void closeGate() {
        const std::lock_guard guard(mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        {
            const std::lock_guard guard(mutex_);
            gateOpen_ = true;
        }
        changed_.notify_all();
    }
    // Returns once a write waits at the closed gate.
    void waitUntilASaveWaits() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return waiting_ > 0; });
    }
    // Every new file takes at most `bytes`; a write beyond fails as on a full disk.
    void setRoomForEachNewFile(std::size_t bytes) {
        const std::lock_guard guard(mutex_);
        room_ = bytes;
    }
    void setRenamesFail(bool fail) {
        const std::lock_guard guard(mutex_);
        renamesFail_ = fail;
    }
    // The writes of new files fail, as on a full disk.
    void setWritesFail(bool fail) {
        const std::lock_guard guard(mutex_);
        writesFail_ = fail;
    }

    // The content of every file renamed into place so far, oldest first.
    std::vector<Bytes> renamed() const {
        const std::lock_guard guard(mutex_);
        return renamed_;
    }
    // The most writes of new files that ever ran (or waited at the gate) at the same moment.
    int mostWritersAtOnce() const {
        const std::lock_guard guard(mutex_);
        return mostWriters_;
    }

    std::error_code executablePath(std::string& path) override { return real().executablePath(path); }
    std::error_code open(const std::string& path, OpenMode mode, std::unique_ptr<File>& file) override {
        return real().open(path, mode, file);
    }
    std::error_code createUnnamed(const std::string& directory, std::unique_ptr<File>& file) override {
        return wrap(real().createUnnamed(directory, file), file);
    }
    std::error_code link(File& file, const std::string& path) override {
        return real().link(static_cast<WatchedFile&>(file).inner(), path);
    }
    std::error_code createExclusive(const std::string& path, std::unique_ptr<File>& file) override {
        return wrap(real().createExclusive(path, file), file);
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return recorded(from, [&] { return real().rename(from, to); });
    }
    // A save puts its file in place by an exchange of names.
    std::error_code exchange(const std::string& first, const std::string& second) override {
        return recorded(first, [&] { return real().exchange(first, second); });
    }
    std::error_code mayRemove(const std::string& path) override { return real().mayRemove(path); }
    std::error_code remove(const std::string& path) override { return real().remove(path); }
    std::error_code createDirectory(const std::string& path) override { return real().createDirectory(path); }
    std::error_code syncDirectory(const std::string& directory) override { return real().syncDirectory(directory); }
    std::error_code readSymlink(const std::string& path, std::string& target) override {
        return real().readSymlink(path, target);
    }
    std::error_code status(const std::string& path, FileStatus& status) override { return real().status(path, status); }
    std::error_code entryStatus(const std::string& path, FileStatus& status) override {
        return real().entryStatus(path, status);
    }
    std::error_code listDirectory(const std::string& directory, std::vector<std::string>& names) override {
        return real().listDirectory(directory, names);
    }
    unsigned newFilePermissions() override { return real().newFilePermissions(); }

private:
    // A new file: its writes pass the gate and are counted while they run.
    class WatchedFile final : public File {
    public:
        WatchedFile(RecordingFileSystem& owner, std::unique_ptr<File> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        File& inner() { return *inner_; }

        std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
            return inner_->read(buffer, bytesRead);
        }
        std::error_code readAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
            return inner_->readAt(offset, buffer, bytesRead);
        }
        std::error_code copyTo(File& destination, std::uint64_t offset, std::uint64_t count) override {
            auto* const watched = dynamic_cast<WatchedFile*>(&destination);
            if (watched == nullptr) return inner_->copyTo(destination, offset, count);
            owner_.enterWrite();
            const std::error_code error = inner_->copyTo(watched->inner(), offset, count);
            owner_.leaveWrite();
            return error;
        }
        std::error_code write(std::span<const std::uint8_t> bytes) override {
            if (written_ + bytes.size() > owner_.room()) return std::make_error_code(std::errc::no_space_on_device);
            written_ += bytes.size();
            if (owner_.enterWrite()) return std::make_error_code(std::errc::no_space_on_device);
            const std::error_code error = inner_->write(bytes);
            owner_.leaveWrite();
            return error;
        }
        std::error_code sync() override { return inner_->sync(); }
        std::error_code tryLock() override { return inner_->tryLock(); }
        std::error_code status(FileStatus& status) override { return inner_->status(status); }
        std::error_code setPermissions(unsigned permissions) override { return inner_->setPermissions(permissions); }
        std::error_code setOwner(std::uint32_t owner, std::uint32_t group) override {
            return inner_->setOwner(owner, group);
        }

    private:
        RecordingFileSystem& owner_;
        std::unique_ptr<File> inner_;
        std::size_t written_ = 0;
    };

    std::size_t room() const {
        const std::lock_guard guard(mutex_);
        return room_;
    }

    static FileSystem& real() { return FileSystem::standard(); }

    std::error_code wrap(std::error_code error, std::unique_ptr<File>& file) {
        if (!error) file = std::make_unique<WatchedFile>(*this, std::move(file));
        return error;
    }

    // The content of the file `from`, recorded when `move` puts it in place.
    template <typename Move>
    std::error_code recorded(const std::string& from, Move move) {
        {
            const std::lock_guard guard(mutex_);
            if (renamesFail_) return std::make_error_code(std::errc::io_error);
        }
        Bytes content;
        {
            // Closed before the move: Windows renames no file that is open without sharing its deletion.
            std::ifstream stream(from, std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        }
        const std::error_code error = move();
        if (!error) {
            const std::lock_guard guard(mutex_);
            renamed_.push_back(std::move(content));
        }
        return error;
    }

    // True when the write is to fail instead.
    bool enterWrite() {
        std::unique_lock guard(mutex_);
        if (writesFail_) return true;
        ++writers_;
        mostWriters_ = std::max(mostWriters_, writers_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(guard, [this] { return gateOpen_; });
        --waiting_;
        return false;
    }
    void leaveWrite() {
        const std::lock_guard guard(mutex_);
        --writers_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_ = true;
    bool renamesFail_ = false;
    bool writesFail_ = false;
    std::size_t room_ = SIZE_MAX;
    int waiting_ = 0;
    int writers_ = 0;
    int mostWriters_ = 0;
    std::vector<Bytes> renamed_;
};

}  // namespace files::testing
