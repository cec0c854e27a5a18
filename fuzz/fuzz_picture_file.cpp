// Loads arbitrary bytes as a ".bmp" file, which reads only as much of the file as the picture takes,
// and checks that the outcome is what decoding all of the bytes gives: the same error, or the same
// picture.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/Picture.h"

namespace {

std::string outcomeOf(const picture::Bitmap& bitmap) {
    std::string outcome = std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) + "x" +
                          std::to_string(bitmap.bitsPerPixel());
    // Some rows, and of a wide picture the start of them, keep each run fast.
    const int count = std::min(bitmap.width(), 1024);
    std::vector<std::uint32_t> row(static_cast<std::size_t>(count));
    for (int y = 0; !bitmap.empty() && y < bitmap.height(); y += bitmap.height() / 16 + 1) {
        bitmap.rowToArgb32(y, 0, count, row.data());
        for (const std::uint32_t pixel : row) outcome += " " + std::to_string(pixel);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr ? folder : "/tmp") + "/fuzz_picture_file." + std::to_string(::getpid()) +
               ".bmp";
    }();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::string whole;
    try {
        whole = outcomeOf(picture::decodeBitmap({data, size}));
    } catch (const base::Exception& error) {
        whole = error.what();
    }
    std::string loaded;
    try {
        loaded = outcomeOf(picture::loadPictureFile(path).bitmap());
    } catch (const base::Exception& error) {
        loaded = error.what();
    }
    std::remove(path.c_str());
    if (loaded != whole) std::abort();
    return 0;
}
