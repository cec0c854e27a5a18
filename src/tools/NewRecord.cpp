#include "NewRecord.h"

#include <filesystem>

#include "base/Exception.h"
#include "base/Utf8Path.h"
#include "files/FileSizeOnDisk.h"
#ifdef VIMBROLA_HAVE_IMAGING
#include "imaging/ImageFile.h"
#endif
#include "picture/BitmapWriter.h"
#include "picture/Picture.h"

namespace tools {
namespace {

#ifdef VIMBROLA_HAVE_IMAGING
// What add takes, in its refusals.
constexpr const char* kAddableFiles = "only BMP files and images of the formats that Qt reads";
#else
constexpr const char* kAddableFiles = "only BMP files";
#endif

// A relative name resolved against the current directory, as the open dialog would hand it over;
// "." steps are dropped, ".." kept (a symbolic link may stand before it).
std::string absoluteName(const std::string& name) {
    if (name.empty()) return name;
    std::filesystem::path result;
    for (const std::filesystem::path& part : std::filesystem::absolute(base::pathFromUtf8(name))) {
        if (part != ".") result /= part;
    }
    return base::utf8Of(result);
}

}  // namespace

NewRecord readPictureFile(const std::string& argument, files::FileSystem& fileSystem) {
    NewRecord record;
    record.name = absoluteName(argument);
#ifdef VIMBROLA_HAVE_IMAGING
    const bool converted = imaging::isConvertedImageFile(record.name);
#else
    constexpr bool converted = false;
#endif
    if (!converted) {
        const picture::PictureKind kind = picture::pictureKindOfFile(record.name);
        if (kind != picture::PictureKind::Bitmap) {
            const char* what = kind == picture::PictureKind::Icon ? "An icon" : "A metafile";
            throw base::Exception(std::string(what) + " would be stored without its picture; " + kAddableFiles +
                                  " can be added");
        }
    }
#ifdef VIMBROLA_HAVE_IMAGING
    const picture::Picture loaded = imaging::loadPictureFile(record.name, fileSystem);
#else
    const picture::Picture loaded = picture::loadPictureFile(record.name, fileSystem);
#endif
    if (loaded.bitmap().pixelDataCutShort()) {
        throw base::Exception(std::string(kPixelDataCutShort) + ", so the record would keep a damaged picture");
    }
    // The bitmap's store holds its written image, so the record takes the bytes without a copy.
    const picture::SharedBitmapImage written = picture::writeBitmapShared(loaded.bitmap());
    record.image = catalogue::SharedBytes(written.owner, written.bytes.data(), written.bytes.size());
    if (record.image.empty()) {
        throw base::Exception("The bitmap is empty (no pixels), so the record would have no picture");
    }
    record.size = files::fileSizeOnDisk(record.name);
    return record;
}

}  // namespace tools
