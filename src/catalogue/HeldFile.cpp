/*
 * Reads byte ranges of an open file and vouches for them by comparing the file's size and
 * modification time with those the constructor recorded. A checked read fills the buffer first and
 * compares afterwards, and both caches take only bytes that passed that comparison. One cache is a
 * table of small pieces found by hashed offset, the other a list of larger values in order of use.
 * A single mutex guards both and is not held while the file is read, so two threads that miss the
 * same range may both read it.
 */
#include "HeldFile.h"

#include <algorithm>
#include <new>
#include <vector>

#include "FileBuffer.h"
#include "base/Exception.h"
#include "catalogue/DataPacketSink.h"

namespace catalogue {

HeldFile::HeldFile(std::shared_ptr<files::File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {
    if (const std::error_code error = file_->status(status_))
        throw base::EReadError(base::kStreamReadError, error.message());
}

void HeldFile::changed(const std::string& how) const {
    throw HeldFileChanged("The catalogue " + path_ + " was changed by another program while it was open here", how);
}

void HeldFile::checkUnchanged() const {
    files::FileStatus now;
    if (const std::error_code error = file_->status(now))
        throw base::EReadError(base::kStreamReadError, error.message());
    if (now.size != status_.size)
        changed("its size is " + std::to_string(now.size) + " bytes, not " + std::to_string(status_.size));
    if (now.modified != status_.modified) changed("it was written after it was opened");
}

bool HeldFile::unchanged() const {
    files::FileStatus now;
    return !file_->status(now) && now.size == status_.size && now.modified == status_.modified;
}

void HeldFile::readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    readUnchecked(offset, buffer);
    // Against the status when taken, so a change before the read is caught as well as one during it,
    // which may have mixed old and new bytes.
    checkUnchanged();
}

void HeldFile::readUnchecked(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    // One call may deliver fewer bytes than asked for, so the loop goes on from where the last one
    // stopped. No bytes without an error is taken as the end of the file.
    for (std::size_t filled = 0; filled < buffer.size();) {
        std::size_t count = 0;
        if (const std::error_code error = file_->readAt(offset + filled, buffer.subspan(filled), count))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (count == 0) changed("it ends before offset " + std::to_string(offset + buffer.size()));
        filled += count;
    }
}

void HeldFile::readHead(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    if (buffer.size() > kHeadBytes) {
        readAt(offset, buffer);
        return;
    }
    // Offset 0 falls in slot 0 and offset 1 in slot 441 (0x9E3779B9 modulo 512). Offsets that
    // share a slot displace each other, so a hit needs both the stored offset and the stored size
    // to match.
    const std::size_t slot = static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15u) >> 32) % kHeadSlots;
    {
        const std::lock_guard guard(mutex_);
        if (!heads_.empty() && heads_[slot].offset == offset && heads_[slot].size == buffer.size()) {
            std::copy_n(heads_[slot].bytes.data(), buffer.size(), buffer.data());
            return;
        }
    }
    readAt(offset, buffer);
    const std::lock_guard guard(mutex_);
    if (heads_.empty()) heads_.resize(kHeadSlots);
    Head& head = heads_[slot];
    std::copy_n(buffer.data(), buffer.size(), head.bytes.data());
    head.offset = offset;
    head.size = buffer.size();
}

SharedBytes HeldFile::read(std::uint64_t offset, std::uint64_t size) const {
    {
        const std::lock_guard guard(mutex_);
        for (auto entry = cache_.begin(); entry != cache_.end(); ++entry) {
            if (entry->offset == offset && entry->bytes.size() == size) {
                // Splicing relinks the list node in place, which makes this value the last to be
                // dropped.
                cache_.splice(cache_.begin(), cache_, entry);
                return cache_.front().bytes;
            }
        }
    }
    if (size > SIZE_MAX) throw std::bad_alloc();
    const auto length = static_cast<std::size_t>(size);
    std::shared_ptr<std::uint8_t> buffer = allocateFileBuffer(length);
    readAt(offset, {buffer.get(), length});
    SharedBytes bytes(buffer, buffer.get(), length);

    const std::lock_guard guard(mutex_);
    cache_.push_front(Cached{offset, bytes});
    cachedBytes_ += size;
    // With 40 MiB kept and 30 MiB added, the sum of 70 MiB exceeds the 64 MiB limit and the older
    // value goes, leaving 30.
    while (cache_.size() > 1 && cachedBytes_ > kCacheBytes) {
        cachedBytes_ -= cache_.back().bytes.size();
        cache_.pop_back();
    }
    return bytes;
}

bool HeldFile::cached(std::uint64_t offset, std::uint64_t size, SharedBytes& bytes) const {
    const std::lock_guard guard(mutex_);
    for (const Cached& entry : cache_) {
        if (entry.offset == offset && entry.bytes.size() == size) {
            bytes = entry.bytes;
            return true;
        }
    }
    return false;
}

void HeldFile::copyTo(DataPacketSink& sink, std::uint64_t offset, std::uint64_t size) const {
    checkUnchanged();
    // Comparing with the remainder avoids the sum of offset and size, which could wrap around and
    // look small.
    if (offset > status_.size || size > status_.size - offset)
        changed("it ends before offset " + std::to_string(offset + size));
    sink.copy(*file_, offset, size);
    checkUnchanged();
}

}  // namespace catalogue
