#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/Bitmap.h"

namespace files {
class FileSystem;
}  // namespace files

namespace picture {

enum class PictureKind { Bitmap, Icon, Metafile };

// The extension of a file name: the text after its last ".", unless a "\", ":" or "/" follows that
// "." (then, as without any ".", the empty extension). Returned as written, in its own case.
std::string_view fileNameExtension(std::string_view fileName);

// The kind of picture that a file of this name holds, by its extension without regard to case:
// "bmp" a bitmap, "ico" an icon, "wmf" and "emf" a metafile. Any other extension:
// base::EInvalidGraphic "Unknown picture file extension (.%s)", %s the extension as written.
PictureKind pictureKindOfFile(std::string_view fileName);

// A picture of one of three kinds: a bitmap, or an icon or metafile kept as the bytes it was read
// from (they are drawn by the toolkit and saved back unchanged). Copies share their content.
class Picture {
public:
    // A bitmap picture (by default the empty bitmap).
    explicit Picture(Bitmap bitmap = {});

    // A picture of `kind` read from the bytes of a file: a bitmap through decodeBitmap, an icon
    // checked as an ICO file (base::EInvalidGraphic "Icon image is not valid"), a metafile as a WMF
    // (placeable or standard header) or EMF file (base::EInvalidGraphic "Metafile is not valid").
    static Picture fromFileBytes(PictureKind kind, std::span<const std::uint8_t> bytes);

    PictureKind kind() const { return kind_; }
    // The bitmap of a bitmap picture; the empty bitmap for the other kinds.
    const Bitmap& bitmap() const { return bitmap_; }
    // The file bytes of an icon or metafile; empty for a bitmap.
    std::span<const std::uint8_t> bytes() const;
    // A metafile in the enhanced (EMF) format.
    bool enhancedMetafile() const { return enhanced_; }

    // What saving the picture writes: a bitmap's BMP file image (none for the empty bitmap), an
    // icon's or metafile's own bytes.
    std::vector<std::uint8_t> fileBytes() const;

private:
    PictureKind kind_ = PictureKind::Bitmap;
    Bitmap bitmap_;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    bool enhanced_ = false;
};

// The checks behind Picture::fromFileBytes for icons and metafiles; they throw as it does.
void checkIconImage(std::span<const std::uint8_t> bytes);
// Returns whether the metafile is enhanced (EMF).
bool checkMetafile(std::span<const std::uint8_t> bytes);

// The most that loading reads of one file: the largest pixel store and room for its headers. A
// bitmap file is read only as far as its pixel data goes; a run-length bitmap, an icon or a
// metafile is kept whole, and refused when its file is longer.
inline constexpr std::uint64_t kMaxPictureFileBytes = kMaxPixelStoreBytes + (std::uint64_t{1} << 20);

// Loads a picture file: its kind by the name's extension (checked first), then its bytes, no more
// of them than the picture takes. Errors: "Unknown picture file extension (.%s)"; base::EFOpenError
// "Cannot open file %s" when the file cannot be opened for reading or is no regular file (a folder,
// a FIFO, a device);
// base::EReadError "Stream read error" when reading fails, and "Stream read error: %s changed while
// it was read" when its length or time of change differ after the read; base::EInvalidGraphic
// "... is too large ..." beyond kMaxPictureFileBytes; the errors of Picture::fromFileBytes.
Picture loadPictureFile(const std::string& fileName);
// The same through `fileSystem`, calling `afterEachRead` after every read from the file (tests
// change the file there).
Picture loadPictureFile(const std::string& fileName, files::FileSystem& fileSystem,
                        const std::function<void()>& afterEachRead = {});

// Reads all of a file that a decoder outside this library takes, with the checks and errors of
// loadPictureFile (a regular file, at most kMaxPictureFileBytes, unchanged while it was read, as
// checked once `use` returns), and hands its bytes to `use`; they live until it returns.
void readWholePictureFile(const std::string& fileName, files::FileSystem& fileSystem,
                          const std::function<void(std::span<const std::uint8_t>)>& use);

// Hands the bytes that saving the picture writes to `sink`, in a few pieces: a bitmap's BMP file
// image (nothing for the empty bitmap; a run-length bitmap's source bytes), an icon's or metafile's
// own bytes. An exception from `sink` ends the writing.
void writePictureFile(const Picture& picture, const std::function<void(std::span<const std::uint8_t>)>& sink);

// "Salva su disco": writes the picture's file (as writePictureFile) to `fileName` through
// files::replaceFile, so an existing file is replaced only once the new one is whole, keeping its
// permission bits, owner and group; a FIFO or a device is written in place. Errors as replaceFile's.
void savePictureFile(const Picture& picture, const std::string& fileName, files::FileSystem& fileSystem);

}  // namespace picture
