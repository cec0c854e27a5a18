// Loading picture files with no more reads than the picture needs, and the bytes that saving writes.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "BitmapAccess.h"
#include "BmpLayout.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "files/FileSystem.h"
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

// What tells that a file changed while it was read.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file that `fileName` names; none for anything else.
std::optional<FileStamp> stampOf(files::FileSystem& fileSystem, const std::string& fileName) {
    files::FileStatus status;
    if (fileSystem.status(fileName, status) || !status.regular) return std::nullopt;
    return FileStamp{status.size, status.modified};
}

// Up to `count` bytes into `destination`, fewer only at the end of the file.
std::size_t readUpTo(files::File& file, std::uint8_t* destination, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t read = 0;
        if (const std::error_code error = file.read({destination + done, count - done}, read))
            throw base::EReadError(base::kStreamReadError, error.message());
        if (read == 0) break;
        done += read;
    }
    return done;
}

// The first bytes of a file, read on demand into one buffer that is not zero-filled first.
class PrefixReader {
public:
    PrefixReader(files::File& file, std::uint64_t expectedSize, const std::function<void()>& afterEachRead)
        : file_(file), expectedSize_(expectedSize), afterEachRead_(afterEachRead) {}

    // Reads until the buffer holds `total` bytes or the file ends; more than kMaxPictureFileBytes
    // are refused.
    void readTo(std::uint64_t total) {
        const auto limit = static_cast<std::size_t>(std::min(total, kMaxPictureFileBytes + 1));
        while (!atEnd_ && size_ < limit) {
            reserve(limit);
            const std::size_t wanted = std::min({limit - size_, kReadChunk, capacity_ - size_});
            const std::size_t read = readUpTo(file_, data_.get() + size_, wanted);
            size_ += read;
            if (read < wanted) atEnd_ = true;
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
            const std::size_t read = readUpTo(file_, destination + done, wanted);
            done += read;
            if (read < wanted) atEnd_ = true;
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

    files::File& file_;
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

Picture loadPictureFile(const std::string& fileName) {
    return loadPictureFile(fileName, files::FileSystem::standard());
}

namespace {

// Opens the regular file `fileName`, hands a reader of it to `read`, and checks that the file did
// not change meanwhile.
template <typename Read>
void readRegularFile(const std::string& fileName, files::FileSystem& fileSystem,
                     const std::function<void()>& afterEachRead, Read&& read) {
    // Only a regular file is read: a folder cannot be, and a FIFO or a device could stall the read.
    const std::optional<FileStamp> before = stampOf(fileSystem, fileName);
    if (!before) throw base::EFOpenError(base::cannotOpenFile(fileName));
    std::unique_ptr<files::File> file;
    files::FileStatus opened;
    if (fileSystem.open(fileName, files::OpenMode::Read, file) || file->status(opened) || !opened.regular)
        throw base::EFOpenError(base::cannotOpenFile(fileName));

    PrefixReader reader(*file, before->size, afterEachRead);
    read(reader);
    if (stampOf(fileSystem, fileName) != before)
        throw base::EReadError(std::string(base::kStreamReadError) + ": " + fileName + " changed while it was read");
}

}  // namespace

Picture loadPictureFile(const std::string& fileName, files::FileSystem& fileSystem,
                        const std::function<void()>& afterEachRead) {
    const PictureKind kind = pictureKindOfFile(fileName);
    std::optional<Picture> picture;
    readRegularFile(fileName, fileSystem, afterEachRead, [&](PrefixReader& reader) {
        if (kind == PictureKind::Bitmap) {
            picture.emplace(readBitmapFile(reader));
        } else {
            reader.readAll();
            picture = Picture::fromFileBytes(kind, reader.bytes());
        }
    });
    return std::move(*picture);
}

void readWholePictureFile(const std::string& fileName, files::FileSystem& fileSystem,
                          const std::function<void(std::span<const std::uint8_t>)>& use) {
    readRegularFile(fileName, fileSystem, {}, [&](PrefixReader& reader) {
        reader.readAll();
        use(reader.bytes());
    });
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
