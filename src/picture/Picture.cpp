#include "picture/Picture.h"

#include "base/AsciiCase.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

namespace picture {

namespace {

constexpr const char* kIconNotValid = "Icon image is not valid";
constexpr const char* kMetafileNotValid = "Metafile is not valid";

// ICO file: u16 reserved 0, u16 type 1, u16 image count, then per image a 16-byte entry whose
// u32 at 8 is the image's length and u32 at 12 its offset.
constexpr std::size_t kIconDirectoryLength = 6;
constexpr std::size_t kIconEntryLength = 16;

// EMF: the first record is the header (type 1), with " EMF" at byte 40.
constexpr std::uint32_t kEmfHeaderRecord = 1;
constexpr std::uint32_t kEmfSignature = 0x464D4520;
// WMF: an optional 22-byte placeable header with this key, or the standard 18-byte header:
// u16 type (1 memory, 2 disk), u16 header length in words (9), u16 version (0x0100 or 0x0300).
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableHeaderLength = 22;
constexpr std::size_t kStandardHeaderLength = 18;

bool standardWmfHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kStandardHeaderLength) return false;
    const std::uint16_t type = base::decodeFixed16(bytes.data());
    const std::uint16_t headerWords = base::decodeFixed16(bytes.data() + 2);
    const std::uint16_t version = base::decodeFixed16(bytes.data() + 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

}  // namespace

std::string_view fileNameExtension(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    // "/" as well: on this platform it ends a folder name, and a folder "a.b" gives no extension.
    if (fileName.find_first_of("\\:/", dot + 1) != std::string_view::npos) return {};
    return fileName.substr(dot + 1);
}

PictureKind pictureKindOfFile(std::string_view fileName) {
    const std::string_view extension = fileNameExtension(fileName);
    if (base::equalIgnoringAsciiCase(extension, "bmp")) return PictureKind::Bitmap;
    if (base::equalIgnoringAsciiCase(extension, "ico")) return PictureKind::Icon;
    if (base::equalIgnoringAsciiCase(extension, "wmf") || base::equalIgnoringAsciiCase(extension, "emf"))
        return PictureKind::Metafile;
    throw base::EInvalidGraphic("Unknown picture file extension (." + std::string(extension) + ")");
}

void checkIconImage(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kIconDirectoryLength) throw base::EInvalidGraphic(kIconNotValid);
    const std::uint8_t* p = bytes.data();
    const std::size_t count = base::decodeFixed16(p + 4);
    if (base::decodeFixed16(p) != 0 || base::decodeFixed16(p + 2) != 1 || count == 0)
        throw base::EInvalidGraphic(kIconNotValid);
    const std::size_t directoryEnd = kIconDirectoryLength + count * kIconEntryLength;
    if (bytes.size() < directoryEnd) throw base::EInvalidGraphic(kIconNotValid);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = p + kIconDirectoryLength + i * kIconEntryLength;
        const std::uint64_t length = base::decodeFixed32(entry + 8);
        const std::uint64_t offset = base::decodeFixed32(entry + 12);
        if (length == 0 || offset < directoryEnd || offset + length > bytes.size())
            throw base::EInvalidGraphic(kIconNotValid);
    }
}

bool checkMetafile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 44 && base::decodeFixed32(bytes.data()) == kEmfHeaderRecord &&
        base::decodeFixed32(bytes.data() + 40) == kEmfSignature)
        return true;
    if (bytes.size() >= 4 && base::decodeFixed32(bytes.data()) == kPlaceableKey) {
        if (bytes.size() >= kPlaceableHeaderLength && standardWmfHeader(bytes.subspan(kPlaceableHeaderLength)))
            return false;
        throw base::EInvalidGraphic(kMetafileNotValid);
    }
    if (standardWmfHeader(bytes)) return false;
    throw base::EInvalidGraphic(kMetafileNotValid);
}

Picture::Picture(Bitmap bitmap) : bitmap_(std::move(bitmap)) {}

Picture Picture::fromFileBytes(PictureKind kind, std::span<const std::uint8_t> bytes) {
    if (kind == PictureKind::Bitmap) return Picture(decodeBitmap(bytes));
    Picture picture;
    picture.kind_ = kind;
    if (kind == PictureKind::Icon) {
        checkIconImage(bytes);
    } else {
        picture.enhanced_ = checkMetafile(bytes);
    }
    picture.bytes_ = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    return picture;
}

std::span<const std::uint8_t> Picture::bytes() const {
    if (!bytes_) return {};
    return *bytes_;
}

std::vector<std::uint8_t> Picture::fileBytes() const {
    if (kind_ == PictureKind::Bitmap) return writeBitmap(bitmap_);
    return {bytes().begin(), bytes().end()};
}

}  // namespace picture
