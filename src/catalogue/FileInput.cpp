#include "FileInput.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "files/FileSystem.h"

namespace catalogue {

std::unique_ptr<files::File> openForReading(files::FileSystem& fileSystem, const std::string& path,
                                            files::FileStatus& status) {
    std::unique_ptr<files::File> file;
    std::error_code error = fileSystem.open(path, files::OpenMode::Read, file);
    if (!error) error = file->status(status);
    if (error) throw base::EFOpenError(base::cannotOpenFile(path), error.message());
    if (!status.regular) throw base::EFOpenError(base::cannotOpenFile(path), "not a regular file");
    return file;
}

void readExactly(files::File& file, std::span<std::uint8_t> buffer) {
    for (std::size_t filled = 0; filled < buffer.size();) {
        std::size_t count = 0;
        if (const std::error_code error = file.read(buffer.subspan(filled), count))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (count == 0) throw base::EReadError(base::kStreamReadError, files::kCutShortReason);
        filled += count;
    }
}

void readExactlyAt(files::File& file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    for (std::size_t filled = 0; filled < buffer.size();) {
        std::size_t count = 0;
        if (const std::error_code error = file.readAt(offset + filled, buffer.subspan(filled), count))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (count == 0) throw base::EReadError(base::kStreamReadError, files::kCutShortReason);
        filled += count;
    }
}

SharedBytes readToEnd(files::File& file) {
    std::vector<std::uint8_t> content;
    std::size_t filled = 0;
    for (;;) {
        if (content.size() - filled < 4096) content.resize(std::max<std::size_t>(64 * 1024, 2 * content.size()));
        std::size_t count = 0;
        if (const std::error_code error = file.read({content.data() + filled, content.size() - filled}, count))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (count == 0) break;
        filled += count;
    }
    content.resize(filled);
    if (content.empty()) return {};
    return SharedBytes(std::move(content));
}

// The largest buffer of a record that nothing holds any more, for the next record. Values shared out
// of a buffer may let go of it on any thread: the lock orders their last reads before the next writes.
struct FileInput::Spare {
    std::mutex mutex;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t capacity = 0;
};

FileInput::FileInput(files::File& file, std::uint64_t size, std::size_t readAhead, bool readPassedOver)
    : file_(file),
      size_(size),
      spare_(std::make_shared<Spare>()),
      readAhead_(readAhead),
      readPassedOver_(readPassedOver),
      ahead_(static_cast<std::uint8_t*>(::operator new[](readAhead, std::align_val_t{kPageSize}))) {}

void FileInput::hold(std::unique_ptr<std::uint8_t[]> buffer, std::size_t capacity) {
    std::uint8_t* const bytes = buffer.release();
    record_ = std::shared_ptr<std::uint8_t[]>(bytes, [spare = spare_, capacity](std::uint8_t* released) {
        std::unique_ptr<std::uint8_t[]> dropped(released);
        const std::lock_guard guard(spare->mutex);
        if (capacity > spare->capacity) {
            std::swap(spare->buffer, dropped);
            spare->capacity = capacity;
        }
    });
    capacity_ = capacity;
}

SharedBytes FileInput::share(std::size_t index, std::size_t count) const {
    shared_ = true;
    return SharedBytes(record_, record_.get() + index, count);
}

void FileInput::startRecord() {
    used_ = 0;
    if (!shared_) return;
    // The buffer comes back as the spare unless a value of the record before still holds it.
    shared_ = false;
    record_.reset();
    capacity_ = 0;
    std::unique_ptr<std::uint8_t[]> spare;
    std::size_t capacity = 0;
    {
        const std::lock_guard guard(spare_->mutex);
        spare = std::move(spare_->buffer);
        capacity = std::exchange(spare_->capacity, 0);
    }
    if (spare) hold(std::move(spare), capacity);
}

void FileInput::reserve(std::size_t size) {
    if (size <= capacity_) return;
    // Little slack beyond what is asked, so that the buffer stays near the largest record, but room
    // for what usually follows a large value in its record (a name, a size): growing in the middle
    // of a record holds two buffers at once.
    const std::size_t capacity = std::max(size + kReadAhead, capacity_ + capacity_ / 8);
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
    if (used_ > 0) std::memcpy(grown.get(), record_.get(), used_);
    hold(std::move(grown), capacity);
    // The buffer outgrown is no spare worth keeping.
    std::unique_ptr<std::uint8_t[]> outgrown;
    const std::lock_guard guard(spare_->mutex);
    if (spare_->capacity <= capacity) {
        outgrown = std::move(spare_->buffer);
        spare_->capacity = 0;
    }
}

std::size_t FileInput::take(std::size_t count) {
    const std::size_t index = used_;
    reserve(used_ + count);
    std::uint8_t* out = record_.get() + used_;
    used_ += count;
    while (count > 0) {
        if (aheadStart_ == aheadEnd_) {
            // Large pieces go straight into the record; small ones come through the read-ahead.
            if (count >= readAhead_) {
                readExactly(file_, {out, count});
                return index;
            }
            std::size_t read = 0;
            if (const std::error_code error = file_.read({ahead_.get(), readAhead_}, read))
                throw base::EReadError(base::kStreamReadError, error.message());
            if (read == 0) throw base::EReadError(base::kStreamReadError, files::kCutShortReason);
            aheadStart_ = 0;
            aheadEnd_ = read;
        }
        const std::size_t piece = std::min(count, aheadEnd_ - aheadStart_);
        std::memcpy(out, ahead_.get() + aheadStart_, piece);
        aheadStart_ += piece;
        out += piece;
        count -= piece;
    }
    return index;
}

void FileInput::skip(std::uint64_t count) {
    const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(count, aheadEnd_ - aheadStart_));
    aheadStart_ += buffered;
    count -= buffered;
    while (count > 0 && readPassedOver_) {
        std::size_t read = 0;
        if (const std::error_code error = file_.read({ahead_.get(), readAhead_}, read))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (read == 0) throw base::EReadError(base::kStreamReadError, files::kCutShortReason);
        // What the read brought beyond the bytes passed over is the read-ahead of what follows.
        const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(count, read));
        aheadStart_ = dropped;
        aheadEnd_ = read;
        count -= dropped;
    }
    if (count == 0) return;
    if (const std::error_code error = file_.skip(count)) {
        throw base::EReadError(base::kStreamReadError,
                               error == files::kFileEndedFirst ? files::kCutShortReason : error.message());
    }
}

}  // namespace catalogue
