#pragma once

// Picture files of every format that the window's load and vimbrola-cds take.

#include <string>
#include <string_view>
#include <vector>

#include "files/FileSystem.h"
#include "picture/Picture.h"

namespace imaging {

// The extensions (lower case, without the dot, sorted) of the raster formats that Qt's image readers
// on this system read and the picture library does not read itself: PNG, JPEG, GIF, WebP, TIFF and
// whatever else the installed plugins give. BMP and ICO files keep the library's own reading;
// vector formats (SVG) are not among them.
const std::vector<std::string>& convertedExtensions();

// Whether a file of this name is converted, by its extension without regard to case.
bool isConvertedImageFile(std::string_view fileName);

// Loads a picture file: a converted format (see convertedExtensions) as a bitmap through readBitmap,
// any other through picture::loadPictureFile, with its errors ("Unknown picture file extension
// (.%s)" for an extension that nothing reads). A converted file is read whole through `fileSystem`
// with the checks of picture::loadPictureFile ("Cannot open file %s", "Stream read error", too
// large); an image that Qt cannot read fails with base::EInvalidGraphic "Image is not valid"
// followed by Qt's reason.
picture::Picture loadPictureFile(const std::string& fileName,
                                 files::FileSystem& fileSystem = files::FileSystem::standard());

// Keeps Qt's warnings (libpng's complaints about a damaged file, say) off standard error from here
// on, for a program that reports each file's failure with its own message. Critical and fatal
// messages still go where they went.
void keepQtWarningsQuiet();

}  // namespace imaging
