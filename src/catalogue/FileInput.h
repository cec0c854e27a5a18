#pragma once

// Reading catalogue files for the packet reader: a file that reports no size read to its end, and a
// file passed to the reader record by record through one reused buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "DataPacket.h"
#include "catalogue/SharedBytes.h"

namespace files {
class File;
class FileSystem;
struct FileStatus;
}  // namespace files

namespace catalogue {

// The existing regular file at `path`, opened for reading without a lock, and its status.
// EFOpenError "Cannot open file <path>" with the system's reason otherwise.
std::unique_ptr<files::File> openForReading(files::FileSystem& fileSystem, const std::string& path,
                                            files::FileStatus& status);

// Exactly `buffer.size()` bytes from the file's position; EReadError "Stream read error" when the
// file ends first or a read fails.
void readExactly(files::File& file, std::span<std::uint8_t> buffer);
// The same at `offset`, leaving the file's position as it was.
void readExactlyAt(files::File& file, std::uint64_t offset, std::span<std::uint8_t> buffer);

// Everything from the file's position to its end, for files whose size reads as 0 although they have
// content (those of /proc). EReadError when a read fails.
SharedBytes readToEnd(files::File& file);

// `size` bytes of `file`, from its position, handed to the packet reader: a record's bytes gather in
// one buffer that the next record reuses, so that it never holds more than the largest record; small
// pieces are served from a read-ahead buffer, bytes passed over are skipped in the file or, with
// `readPassedOver`, read through the read-ahead buffer and dropped. A value shared out of the buffer
// keeps it: the next record then gathers in a new one.
class FileInput final : public PacketInput {
public:
    // Small pieces are read `readAhead` bytes at a time.
    FileInput(files::File& file, std::uint64_t size, std::size_t readAhead = kReadAhead, bool readPassedOver = false);

    std::uint64_t size() const override { return size_; }
    std::size_t take(std::size_t count) override;
    void skip(std::uint64_t count) override;
    const std::uint8_t* bytes() const override { return record_.get(); }
    void startRecord() override;
    SharedBytes share(std::size_t index, std::size_t count) const override;

    static constexpr std::size_t kReadAhead = std::size_t{64} << 10;

private:
    struct Spare;
    void reserve(std::size_t size);
    // Makes `buffer` the record's buffer, which comes back to spare_ once neither this input nor a
    // value shared out of it holds it.
    void hold(std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity);

    files::File& file_;
    std::uint64_t size_;
    std::shared_ptr<std::uint8_t[]> record_;
    std::size_t capacity_ = 0;
    mutable bool shared_ = false;  // a value of this record shares record_
    std::shared_ptr<Spare> spare_;
    std::size_t used_ = 0;
    std::size_t readAhead_;
    bool readPassedOver_;
    // On a page's start: the kernel copies into memory that starts off a cache line markedly slower.
    struct AlignedDelete {
        void operator()(std::uint8_t* memory) const { ::operator delete[](memory, std::align_val_t{kPageSize}); }
    };
    static constexpr std::size_t kPageSize = 4096;
    std::unique_ptr<std::uint8_t[], AlignedDelete> ahead_;
    std::size_t aheadStart_ = 0;
    std::size_t aheadEnd_ = 0;
};

}  // namespace catalogue
