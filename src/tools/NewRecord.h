#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/SharedBytes.h"
#include "files/FileSystem.h"

namespace tools {

// A record about to be added, as the window's load command leaves it before the post.
struct NewRecord {
    catalogue::SharedBytes image;  // the bitmap writer's output, in the memory of the bitmap read
    std::string name;              // the picture file's absolute path
    std::int32_t size = 0;         // FileSizeOnDisk of that path
};

// What the decoder says of a bitmap whose file ends before its pixels do.
inline constexpr const char* kPixelDataCutShort = "The pixel data is cut short (the file ends before the picture does)";

// The record that a picture file makes, for vimbrola-cds add and for files dropped on the window's
// grid: the picture through the decoder and writer, Name the file's absolute path (a relative one
// resolved against the current directory), Size FileSizeOnDisk of it. Refused, with a message that
// says why: a file that the load command refuses (its errors), an icon or a metafile (which would be
// stored without its picture), a bitmap without pixels, and one whose pixel data is cut short.
NewRecord readPictureFile(const std::string& fileName, files::FileSystem& fileSystem);

}  // namespace tools
