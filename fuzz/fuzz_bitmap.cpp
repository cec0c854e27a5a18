// Decodes arbitrary bytes as a BMP image; whatever decodes must be readable pixel by pixel, and the
// writer's bytes must decode to the same picture.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

namespace {

struct Span {
    int y, x, count;
};

// All pixels of a small picture; of a large one (a few bytes can declare one) both ends of some
// rows, to keep each run fast.
std::vector<Span> spansToCheck(const picture::Bitmap& bitmap) {
    constexpr int kEdge = 2048;
    const int w = bitmap.width();
    const int h = bitmap.height();
    std::vector<Span> spans;
    const bool small = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) <= (1u << 18);
    const int step = small ? 1 : h / 8 + 1;
    for (int y = 0;; y = std::min(y + step, h - 1)) {
        if (w <= 2 * kEdge) {
            spans.push_back({y, 0, w});
        } else {
            spans.push_back({y, 0, kEdge});
            spans.push_back({y, w - kEdge, kEdge});
        }
        if (y == h - 1) break;
    }
    return spans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    picture::Bitmap bitmap;
    try {
        bitmap = picture::decodeBitmap({data, size});
    } catch (const base::Exception&) {
        return 0;
    }
    if (bitmap.empty()) return 0;

    const std::vector<Span> spans = spansToCheck(bitmap);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(std::min(bitmap.width(), 4096)));
    for (const Span& s : spans) bitmap.rowToArgb32(s.y, s.x, s.count, pixels.data());

    if (bitmap.pixelData().size() > (std::size_t{16} << 20)) return 0;
    const std::vector<std::uint8_t> written = picture::writeBitmap(bitmap);
    // The store's own written image is the same bytes.
    const picture::SharedBitmapImage shared = picture::writeBitmapShared(bitmap);
    if (!std::equal(written.begin(), written.end(), shared.bytes.begin(), shared.bytes.end())) std::abort();
    const picture::Bitmap again = picture::decodeBitmap(written);
    if (again.width() != bitmap.width() || again.height() != bitmap.height() ||
        again.bitsPerPixel() != bitmap.bitsPerPixel())
        std::abort();
    std::vector<std::uint32_t> pixelsAgain(pixels.size());
    for (const Span& s : spans) {
        bitmap.rowToArgb32(s.y, s.x, s.count, pixels.data());
        again.rowToArgb32(s.y, s.x, s.count, pixelsAgain.data());
        if (!std::equal(pixels.begin(), pixels.begin() + s.count, pixelsAgain.begin())) std::abort();
    }
    return 0;
}
