// Loading picture files with no more reads than the picture needs, and the bytes that saving writes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "BitmapAccess.h"
#include "BmpLayout.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "files/ReplaceFile.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"
#include "picture/Picture.h"

namespace picture {

namespace {

// The file header and the header length: enough to know how long the headers are.
constexpr std::size_t kLeadLength = detail::kFileHeaderLength + 4;
// What may stand between the header and the pixels: three masks and a full colour table.
constexpr std::size_t kMasksAndTableLength = 12 + detail::kMaxColourEntries * 4;
// One read moves at most this much, so that a change of the file shows between reads.
constexpr std::size_t kReadChunk = std::size_t{4} << 20;

[[noreturn]] void failTooLarge() {
    throw base::EInvalidGraphic("The picture file is too large: more than " + std::to_string(kMaxPictureFileBytes) +
                                " bytes");
}

struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::string& fileName) {
    std::error_code error;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(fileName, error);
    if (error) return std::nullopt;
    stamp.changed = std::filesystem::last_write_time(fileName, error);
    if (error) return std::nullopt;
    return stamp;
}

class OpenFile {
public:
    explicit OpenFile(std::FILE* file) : file_(file) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// The first bytes of a file, read on demand into one buffer that is not zero-filled first.
class PrefixReader {
public:
    PrefixReader(std::FILE* file, std::uint64_t expectedSize, const std::function<void()>& afterEachRead)
        : file_(file), expectedSize_(expectedSize), afterEachRead_(afterEachRead) {}

    // Reads until the buffer holds `total` bytes or the file ends; more than kMaxPictureFileBytes
    // are refused.
    void readTo(std::uint64_t total) {
        const auto limit = static_cast<std::size_t>(std::min(total, kMaxPictureFileBytes + 1));
        while (!atEnd_ && size_ < limit) {
            reserve(limit);
            const std::size_t wanted = std::min({limit - size_, kReadChunk, capacity_ - size_});
            const std::size_t read = std::fread(data_.get() + size_, 1, wanted, file_);
            size_ += read;
            if (read < wanted) {
                if (std::ferror(file_)) throw base::EReadError(base::kStreamReadError);
                atEnd_ = true;
            }
            if (afterEachRead_) afterEachRead_();
        }
        if (size_ > kMaxPictureFileBytes) failTooLarge();
    }
    void readAll() {
        if (expectedSize_ > kMaxPictureFileBytes) failTooLarge();
        readTo(kMaxPictureFileBytes + 1);
    }

    // Reads up to `count` bytes that follow the buffer into `destination`, not into the buffer;
    // returns how many there were.
    std::size_t readInto(std::uint8_t* destination, std::size_t count) {
        std::size_t done = 0;
        while (!atEnd_ && done < count) {
            const std::size_t wanted = std::min(count - done, kReadChunk);
            const std::size_t read = std::fread(destination + done, 1, wanted, file_);
            done += read;
            if (read < wanted) {
                if (std::ferror(file_)) throw base::EReadError(base::kStreamReadError);
                atEnd_ = true;
            }
            if (afterEachRead_) afterEachRead_();
        }
        return done;
    }

    bool atEnd() const { return atEnd_; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

private:
    // Room for the next read. The length the file had when it was opened is the first guess, so a
    // file declaring more than it holds costs no more than its length; one that grew since gets
    // room as it comes.
    void reserve(std::size_t limit) {
        if (size_ < capacity_) return;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
            limit, std::max<std::uint64_t>({expectedSize_, std::uint64_t{size_} * 2, size_ + kReadChunk})));
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = wanted;
    }

    std::FILE* file_;
    std::uint64_t expectedSize_;
    const std::function<void()>& afterEachRead_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool atEnd_ = false;
};

// Reads as much of a BMP file as the decoder takes from it: the headers, the masks and colour table,
// and the pixel data as far as the bitmap's store holds, read straight into that store (all of the
// file for run-length data, which the bitmap keeps). Whatever the decoder refuses is left to it, to
// refuse with its own message.
Bitmap readBitmapFile(PrefixReader& reader) {
    const auto decodeWhatWasRead = [&reader] { return decodeBitmap(reader.bytes()); };
    reader.readTo(kLeadLength);
    std::span<const std::uint8_t> bytes = reader.bytes();
    if (reader.atEnd() || bytes[0] != 'B' || bytes[1] != 'M') return decodeWhatWasRead();
    const std::uint64_t headerLength = base::decodeFixed32(bytes.data() + detail::kFileHeaderLength);
    if (headerLength != detail::kCoreHeaderLength && headerLength < detail::kInfoHeaderLength)
        return decodeWhatWasRead();

    // A little more than the masks and colour table may take: at worst the start of the pixels.
    reader.readTo(detail::kFileHeaderLength + headerLength + kMasksAndTableLength);
    if (reader.atEnd()) return decodeWhatWasRead();
    bytes = reader.bytes();
    const detail::BmpLayout layout = detail::readBmpLayout(bytes);
    if (layout.runLength()) {
        reader.readAll();
        return decodeWhatWasRead();
    }
    if (layout.empty()) return decodeWhatWasRead();

    const std::uint64_t imageSize =
        layout.header == BitmapHeader::Info ? base::decodeFixed32(bytes.data() + detail::kFileHeaderLength + 20) : 0;
    const std::size_t wanted = imageSize != 0 ? std::min<std::uint64_t>(imageSize, layout.storeSize) : layout.storeSize;
    const std::shared_ptr<detail::PixelStore> store = detail::allocatePixelStore(
        layout.storeSize, detail::PixelStore::Fill::Uninitialised, layout.width, layout.height, layout.bitsPerPixel);
    const std::size_t already = std::min(layout.pixelData.size(), wanted);
    std::memcpy(store->data(), layout.pixelData.data(), already);
    const std::size_t filled = already + reader.readInto(store->data() + already, wanted - already);
    // Pixel data shorter than the picture leaves the rest of the pixels 0, as the decoder does.
    store->clearFrom(filled);
    detail::BmpLayout read = layout;
    read.cutShort = filled < layout.storeSize;
    return detail::BitmapAccess::make(read, store, {});
}

}  // namespace

Picture loadPictureFile(const std::string& fileName) { return loadPictureFile(fileName, {}); }

Picture loadPictureFile(const std::string& fileName, const std::function<void()>& afterEachRead) {
    const PictureKind kind = pictureKindOfFile(fileName);
    // Only a regular file is read: a folder cannot be, and a FIFO or a device could stall the read.
    const std::optional<FileStamp> before = stampOf(fileName);
    if (!before) throw base::EFOpenError(base::cannotOpenFile(fileName));
    OpenFile file(std::fopen(fileName.c_str(), "rb"));
    if (file.get() == nullptr) throw base::EFOpenError(base::cannotOpenFile(fileName));

    PrefixReader reader(file.get(), before->size, afterEachRead);
    std::optional<Picture> picture;
    if (kind == PictureKind::Bitmap) {
        picture.emplace(readBitmapFile(reader));
    } else {
        reader.readAll();
        picture = Picture::fromFileBytes(kind, reader.bytes());
    }
    if (stampOf(fileName) != before)
        throw base::EReadError(std::string(base::kStreamReadError) + ": " + fileName + " changed while it was read");
    return std::move(*picture);
}

void writePictureFile(const Picture& picture, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    if (picture.kind() == PictureKind::Bitmap)
        writeBitmap(picture.bitmap(), sink);
    else if (!picture.bytes().empty())
        sink(picture.bytes());
}

void savePictureFile(const Picture& picture, const std::string& fileName, files::FileSystem& fileSystem) {
    files::ReplaceOptions options;
    options.writeSpecialFilesInPlace = true;
    (void)files::replaceFile(fileName, fileSystem, options, [&picture](files::ByteSink& sink) {
        writePictureFile(picture, [&sink](std::span<const std::uint8_t> bytes) { sink.write(bytes); });
    });
}

}  // namespace picture
