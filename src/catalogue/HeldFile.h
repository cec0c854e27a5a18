#pragma once

// The catalogue file that a table's records point into: opened at the load (the writer's locked file)
// or written by a save, and read at offsets from then on. The file's size and modification time at
// the moment it was taken are what every later read is checked against after it, and every copy
// before and after, so that a program that writes it in place or cuts it short behind the lock is noticed instead of
// its bytes being shown or saved. No mapping: a cut-short file gives a short read, never a signal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "catalogue/DataPacketSink.h"
#include "catalogue/SharedBytes.h"
#include "files/FileSystem.h"

namespace catalogue {

// What every read and copy of a held file raises once another program has changed that file: an
// EReadError to whoever shows it, told apart by a save, which then keeps its records elsewhere.
class HeldFileChanged : public base::EReadError {
public:
    using base::EReadError::EReadError;
};

class HeldFile {
public:
    // What read() keeps of the values it read, so that moving back and forth reads nothing twice: the
    // most recent ones up to this many bytes, and always the last one, whatever its size.
    static constexpr std::uint64_t kCacheBytes = std::uint64_t{64} << 20;

    // `file` must allow readAt(); `path` names it in messages. EReadError when its status cannot be had.
    HeldFile(std::shared_ptr<files::File> file, std::string path);
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    files::File& file() const { return *file_; }
    const std::string& path() const { return path_; }
    std::uint64_t size() const { return status_.size; }

    // Raises HeldFileChanged unless the file's size and modification time are those it had when
    // taken. One fstat.
    void checkUnchanged() const;
    // The same as a question: false also when the status cannot be had.
    bool unchanged() const;
    // Exactly buffer.size() bytes at `offset`, not cached, checked after the read.
    void readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // The same without the check, for several reads checked once after the last of them: nothing so
    // read may be shown or kept until a checkUnchanged() that follows it has returned.
    void readUnchecked(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // The most that readHead() reads at a time.
    static constexpr std::size_t kHeadBytes = 512;
    // The same as readAt() for at most kHeadBytes bytes of a record (its start, a small value), which
    // are then kept (a few hundred pieces, the most recent), as the grid asks for the names and sizes
    // of the same records on every repaint. What is kept was read while the file was as taken and stays true after a
    // change, as the values that read() keeps.
    void readHead(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // `size` bytes at `offset`, through the cache. Safe from any thread.
    SharedBytes read(std::uint64_t offset, std::uint64_t size) const;
    // The bytes that read() kept of `size` bytes at `offset`, if it still has them: read while the
    // file was as taken, so they stay true after a change. False otherwise; reads nothing.
    bool cached(std::uint64_t offset, std::uint64_t size, SharedBytes& bytes) const;
    // Sends `size` bytes at `offset` to `sink` (in the kernel where the sink is a file that allows it),
    // checking the file before and after.
    void copyTo(DataPacketSink& sink, std::uint64_t offset, std::uint64_t size) const;

private:
    [[noreturn]] void changed(const std::string& how) const;

    std::shared_ptr<files::File> file_;
    std::string path_;
    files::FileStatus status_;

    struct Cached {
        std::uint64_t offset;
        SharedBytes bytes;
    };
    mutable std::mutex mutex_;
    mutable std::list<Cached> cache_;  // most recent first
    mutable std::uint64_t cachedBytes_ = 0;

    struct Head {
        std::uint64_t offset = UINT64_MAX;
        std::size_t size = 0;
        std::array<std::uint8_t, kHeadBytes> bytes;
    };
    static constexpr std::size_t kHeadSlots = 512;
    mutable std::vector<Head> heads_;  // by a hash of the offset; allocated at the first use
};

}  // namespace catalogue
