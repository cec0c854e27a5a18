// Decodes arbitrary bytes as a BMP image; whatever decodes must be readable pixel by pixel, and the
// writer's bytes must decode to the same picture, also when they are decoded with an owner (the
// bitmap then takes its rows from them) and when the bytes themselves are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
    const auto owned = std::make_shared<const std::vector<std::uint8_t>>(written);
    const auto input = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    std::vector<std::uint32_t> pixelsAgain(pixels.size());
    for (const picture::Bitmap& again :
         {picture::decodeBitmap(written), picture::decodeBitmap(*owned, owned), picture::decodeBitmap(*input, input)}) {
        if (again.width() != bitmap.width() || again.height() != bitmap.height() ||
            again.bitsPerPixel() != bitmap.bitsPerPixel())
            std::abort();
        for (const Span& s : spans) {
            bitmap.rowToArgb32(s.y, s.x, s.count, pixels.data());
            again.rowToArgb32(s.y, s.x, s.count, pixelsAgain.data());
            if (!std::equal(pixels.begin(), pixels.begin() + s.count, pixelsAgain.begin())) std::abort();
        }
    }
    // What the bytes with an owner give is written as the bytes without one give.
    const picture::Bitmap lent = picture::decodeBitmap(*input, input);
    const picture::SharedBitmapImage lentImage = picture::writeBitmapShared(lent);
    if (!std::equal(written.begin(), written.end(), lentImage.bytes.begin(), lentImage.bytes.end())) std::abort();
    return 0;
}
