// Decoding, writing and thumbnails of 4000 x 3000 bitmaps, each against a baseline in the same run:
// Qt's QImage::loadFromData on the same bytes, a memcpy of the same bytes into fresh memory, and for
// the thumbnail a full decode. Prints the ratios after Google Benchmark's table.
//
// decode-rgb32 compares the decoders with the same output at every depth: a fresh 32-bit RGB image
// of the picture (ours: the decode of bytes that have an owner, as the picture view's field has,
// and the conversion of all its rows into the image, as the clipboard's copy does; Qt's: loadFromData, converted to
// Format_RGB32 where it reads the depth into another format), both in fresh heap memory.
//
// large-decodes decodes an 8000 x 8000 24-bit picture 9 times in a row, each into fresh memory, and
// reports the slowest against the median (a stall waiting for memory shows there).
//
//   build/bin/bench_qt_picture [--benchmark_repetitions=5 ...] [--size=WxH]

#include <benchmark/benchmark.h>

#include <QImage>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"
#include "picture/Thumbnail.h"

namespace {

// The size of the pictures; --size=WxH gives another (a tiny one for a quick run).
int kWidth = 4000;
int kHeight = 3000;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A BMP file image: 40-byte info header, optional masks, colour table, then `pixels`.
Bytes bmp(int bits, std::uint32_t compression, const std::vector<std::uint32_t>& masks, int colours,
          const Bytes& pixels) {
    Bytes out{'B', 'M'};
    const std::uint32_t offset = 14 + 40 + 4 * static_cast<std::uint32_t>(masks.size() + colours);
    put32(out, offset + static_cast<std::uint32_t>(pixels.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, kWidth);
    put32(out, kHeight);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(bits));
    put32(out, compression);
    put32(out, static_cast<std::uint32_t>(pixels.size()));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, static_cast<std::uint32_t>(colours));
    put32(out, 0);
    for (std::uint32_t mask : masks) put32(out, mask);
    for (int i = 0; i < colours; ++i) put32(out, static_cast<std::uint32_t>(i * 0x010203) & 0xFFFFFF);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Something like a photograph: smooth gradients with some noise, so that nothing is constant.
std::uint32_t colourAt(int x, int y) {
    const std::uint32_t noise =
        (static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u) >> 27;
    const std::uint32_t r = (static_cast<std::uint32_t>(x) * 255 / kWidth + noise) & 0xFF;
    const std::uint32_t g = (static_cast<std::uint32_t>(y) * 255 / kHeight + noise) & 0xFF;
    const std::uint32_t b = (static_cast<std::uint32_t>(x + y) * 255 / (kWidth + kHeight)) & 0xFF;
    return r << 16 | g << 8 | b;
}

Bytes uncompressedPixels(int bits) {
    const std::size_t row = (static_cast<std::size_t>(bits) * kWidth + 31) / 32 * 4;
    Bytes pixels(row * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* p = pixels.data() + row * static_cast<std::size_t>(y);
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t c = colourAt(x, y);
            switch (bits) {
            case 1:
                p[x >> 3] = static_cast<std::uint8_t>(p[x >> 3] | ((c >> 7) & 1) << (7 - (x & 7)));
                break;
            case 4:
                p[x >> 1] = static_cast<std::uint8_t>(p[x >> 1] | ((c >> 4) & 15) << ((x & 1) ? 0 : 4));
                break;
            case 8:
                p[x] = static_cast<std::uint8_t>(c);
                break;
            case 16: {
                const std::uint32_t v = ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F);
                p[2 * x] = static_cast<std::uint8_t>(v);
                p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                break;
            }
            case 24:
                std::memcpy(p + 3 * x, &c, 3);
                break;
            default:
                std::memcpy(p + 4 * x, &c, 4);
                break;
            }
        }
    }
    return pixels;
}

// An RLE8 stream of the kind that compresses well (drawings, screenshots): runs of 8 to 71 pixels,
// now and then an absolute run, an end of line after each row.
Bytes rle8Pixels() {
    Bytes stream;
    for (int y = 0; y < kHeight; ++y) {
        int x = 0;
        while (x < kWidth) {
            const int seed = (x * 7 + y * 13) & 63;
            if (seed % 9 == 0 && kWidth - x >= 20) {
                stream.push_back(0);
                stream.push_back(20);
                for (int k = 0; k < 20; ++k) stream.push_back(static_cast<std::uint8_t>(x + k + y));
                x += 20;
                continue;
            }
            const int run = std::min(8 + seed, kWidth - x);
            stream.push_back(static_cast<std::uint8_t>(run));
            stream.push_back(static_cast<std::uint8_t>(y / 8 + x / 64));
            x += run;
        }
        stream.push_back(0);
        stream.push_back(0);
    }
    stream.push_back(0);
    stream.push_back(1);
    return stream;
}

// The run-length form that an encoder gives a photograph: a run for every two or more equal pixels,
// absolute runs for the rest, an end of line after each row. `fourBit`: pixels are nibbles.
Bytes runLengthPhotograph(bool fourBit) {
    Bytes stream;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            // The green channel, which carries the noise: short runs, as in a photograph.
            row[x] = static_cast<std::uint8_t>(colourAt(x, y) >> (fourBit ? 12 : 8)) & (fourBit ? 15 : 255);
        int x = 0;
        while (x < kWidth) {
            int run = 1;
            while (x + run < kWidth && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 2 || kWidth - x < 3) {
                stream.push_back(static_cast<std::uint8_t>(run));
                stream.push_back(static_cast<std::uint8_t>(fourBit ? row[x] << 4 | row[x] : row[x]));
                x += run;
                continue;
            }
            // Up to the next pair of equal pixels.
            int count = 1;
            while (x + count < kWidth && count < 254 &&
                   (x + count + 1 >= kWidth || row[x + count] != row[x + count + 1]))
                ++count;
            if (count < 3) count = std::min(3, kWidth - x);
            stream.push_back(0);
            stream.push_back(static_cast<std::uint8_t>(count));
            if (fourBit) {
                for (int k = 0; k < count; k += 2)
                    stream.push_back(static_cast<std::uint8_t>(row[x + k] << 4 | (k + 1 < count ? row[x + k + 1] : 0)));
                if (((count + 1) / 2) & 1) stream.push_back(0);
            } else {
                stream.insert(stream.end(), row.begin() + x, row.begin() + x + count);
                if (count & 1) stream.push_back(0);
            }
            x += count;
        }
        stream.push_back(0);
        stream.push_back(0);
    }
    stream.push_back(0);
    stream.push_back(1);
    return stream;
}

struct Inputs {
    Bytes rgb24 = bmp(24, 0, {}, 0, uncompressedPixels(24));
    Bytes bitFields32 = bmp(32, 3, {0xFF0000, 0x00FF00, 0x0000FF}, 0, uncompressedPixels(32));
    Bytes rgb565 = bmp(16, 3, {0xF800, 0x07E0, 0x001F}, 0, uncompressedPixels(16));
    Bytes indexed8 = bmp(8, 0, {}, 256, uncompressedPixels(8));
    Bytes rle8 = bmp(8, 1, {}, 256, rle8Pixels());
    Bytes indexed1 = bmp(1, 0, {}, 2, uncompressedPixels(1));
    Bytes indexed4 = bmp(4, 0, {}, 16, uncompressedPixels(4));
    Bytes rgb32 = bmp(32, 0, {}, 0, uncompressedPixels(32));
    Bytes rle4Photo = bmp(4, 2, {}, 16, runLengthPhotograph(true));
    Bytes rle8Photo = bmp(8, 1, {}, 256, runLengthPhotograph(false));
};

const Inputs& inputs() {
    static const Inputs all;
    return all;
}

const Bytes& input(const std::string& kind) {
    const Inputs& in = inputs();
    if (kind == "24") return in.rgb24;
    if (kind == "32bf") return in.bitFields32;
    if (kind == "16-565") return in.rgb565;
    if (kind == "8") return in.indexed8;
    if (kind == "1") return in.indexed1;
    if (kind == "4") return in.indexed4;
    if (kind == "32") return in.rgb32;
    if (kind == "rle4photo") return in.rle4Photo;
    if (kind == "rle8photo") return in.rle8Photo;
    return in.rle8;
}

const char* const kKinds[] = {"24", "32bf", "16-565", "8", "rle8"};
// The depths of the side-by-side comparison with the same output.
const char* const kRgb32Kinds[] = {"1", "4", "8", "24", "32", "rle4photo", "rle8photo", "rle8"};

void decodeOurs(benchmark::State& state, const std::string& kind) {
    const Bytes& bytes = input(kind);
    for (auto _ : state) {
        picture::Bitmap bitmap = picture::decodeBitmap(bytes);
        benchmark::DoNotOptimize(bitmap.pixelData().data());
    }
}

void decodeQt(benchmark::State& state, const std::string& kind) {
    const Bytes& bytes = input(kind);
    for (auto _ : state) {
        QImage image;
        if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP"))
            state.SkipWithError("Qt refused it");
        benchmark::DoNotOptimize(image.constBits());
    }
}

// The decode and a fresh 32-bit RGB image of the picture.
void decodeOursRgb32(benchmark::State& state, const std::string& kind) {
    const Bytes& bytes = input(kind);
    // The bytes' owner, as the picture view hands over the field's: a run-length bitmap keeps a
    // reference to them, where Qt's image keeps none.
    const auto owner = std::shared_ptr<const void>(&bytes, [](const void*) {});
    for (auto _ : state) {
        const picture::Bitmap bitmap = picture::decodeBitmap(bytes, owner);
        QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
        bitmap.rowsToArgb32(0, bitmap.height(), 0, bitmap.width(), reinterpret_cast<std::uint32_t*>(image.bits()),
                            image.bytesPerLine() / 4);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void decodeQtRgb32(benchmark::State& state, const std::string& kind) {
    const Bytes& bytes = input(kind);
    for (auto _ : state) {
        QImage image;
        if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP"))
            state.SkipWithError("Qt refused it");
        if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// What copying the file's bytes once into fresh memory costs: the floor for any decoder that
// keeps the pixels.
void copyBytes(benchmark::State& state, const Bytes& bytes) {
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
}

// The same copy into memory that is already there: the floor when no page has to be faulted in.
void copyBytesWarm(benchmark::State& state, const Bytes& bytes) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::memset(copy.get(), 1, bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
}

void thumbnail(benchmark::State& state) {
    const Bytes& bytes = inputs().rgb24;
    std::vector<std::uint32_t> cell(62 * 15);
    for (auto _ : state) {
        benchmark::DoNotOptimize(picture::drawThumbnail(bytes, 62, 15, cell.data(), 62));
        benchmark::ClobberMemory();
    }
}

void writeOurs(benchmark::State& state) {
    const picture::Bitmap bitmap = picture::decodeBitmap(inputs().rgb24);
    for (auto _ : state) {
        Bytes written = picture::writeBitmap(bitmap);
        benchmark::DoNotOptimize(written.data());
    }
}

// Keeps each benchmark's mean real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions > 1) continue;
            seconds_[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    double milliseconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? 0 : found->second * 1e3;
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

// Nine decodes of a large picture in a row, each into fresh memory that the last one gave back:
// the slowest against the median, and the first (the process's first store of that size).
void largeDecodes(int width, int height) {
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    Bytes bytes{'B', 'M'};
    put32(bytes, static_cast<std::uint32_t>(54 + row * height));
    put32(bytes, 0);
    put32(bytes, 54);
    put32(bytes, 40);
    put32(bytes, static_cast<std::uint32_t>(width));
    put32(bytes, static_cast<std::uint32_t>(height));
    put16(bytes, 1);
    put16(bytes, 24);
    for (int i = 0; i < 6; ++i) put32(bytes, 0);
    bytes.resize(54 + row * height, 0x5A);
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto start = std::chrono::steady_clock::now();
        {
            const picture::Bitmap bitmap = picture::decodeBitmap(bytes);
            benchmark::DoNotOptimize(bitmap.pixelData().data());
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Another store of the size in between, so that each decode gets fresh pages, not the one
        // given back.
        const picture::Bitmap other(width, height, 24);
        benchmark::DoNotOptimize(other.pixelData().data());
    }
    const auto report = [](const char* what, std::vector<double> values) {
        const double first = values.front();
        std::sort(values.begin(), values.end());
        std::printf("%-44s first %7.1f ms, median %7.1f ms, slowest %7.1f ms: slowest / median %.2fx\n", what, first,
                    values[4], values.back(), values.back() / values[4]);
    };
    std::printf("%d x %d x 24, 9 times each (target: slowest / median <= 1.5x)\n", width, height);
    report("decodeBitmap", times);
    // The same bytes copied into fresh mapped memory, with and without asking for large pages: what
    // asking would cost a pixel store where the system compacts memory to find them.
    for (const bool large : {false, true}) {
        std::vector<double> copies;
        for (int i = 0; i < 9; ++i) {
            const auto start = std::chrono::steady_clock::now();
            void* memory = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) return;
            if (large) ::madvise(memory, bytes.size(), MADV_HUGEPAGE);
            std::memcpy(memory, bytes.data(), bytes.size());
            benchmark::DoNotOptimize(memory);
            ::munmap(memory, bytes.size());
            copies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        report(large ? "memcpy into fresh pages, large pages asked" : "memcpy into fresh pages", copies);
    }
}

int main(int argc, char** argv) {
    int largeWidth = 8000;
    int largeHeight = 8000;
    for (int i = 1; i < argc; ++i) {
        int width = 0;
        int height = 0;
        if (std::sscanf(argv[i], "--size=%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
            kWidth = width;
            kHeight = height;
            largeWidth = width * 2;
            largeHeight = height * 2;
            argv[i] = argv[0];  // no longer for Google Benchmark
        }
    }
    for (const char* kind : kKinds) {
        const std::string k = kind;
        benchmark::RegisterBenchmark(("decode/ours/" + k).c_str(), decodeOurs, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/qt/" + k).c_str(), decodeQt, k)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/file/" + k).c_str(), [k](benchmark::State& s) {
            copyBytes(s, input(k));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/warm/" + k).c_str(), [k](benchmark::State& s) {
            copyBytesWarm(s, input(k));
        })->Unit(benchmark::kMillisecond);
    }
    for (const char* kind : kRgb32Kinds) {
        const std::string k = kind;
        benchmark::RegisterBenchmark(("decode-rgb32/ours/" + k).c_str(), decodeOursRgb32, k)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode-rgb32/qt/" + k).c_str(), decodeQtRgb32, k)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("thumbnail/62x15/24", thumbnail)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("write/ours/24", writeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy/written/24", [](benchmark::State& s) {
        copyBytes(s, picture::writeBitmap(picture::decodeBitmap(inputs().rgb24)));
    })->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    inputs();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ms = [&](const std::string& name) { return reporter.milliseconds(name); };
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::printf("\n%-9s %9s %9s %11s %11s %10s %15s %15s\n", size.c_str(), "ours ms", "Qt ms", "memcpy ms", "(warm) ms",
                "Qt / ours", "ours / memcpy", "ours / (warm)");
    for (const char* kind : kKinds) {
        const std::string k = kind;
        const double ours = ms("decode/ours/" + k);
        const double qt = ms("decode/qt/" + k);
        const double copy = ms("memcpy/file/" + k);
        const double warm = ms("memcpy/warm/" + k);
        if (ours <= 0 || copy <= 0 || warm <= 0) continue;
        std::printf("%-9s %9.3f %9.3f %11.3f %11.3f %9.2fx %14.2fx %14.2fx\n", kind, ours, qt, copy, warm, qt / ours,
                    ours / copy, ours / warm);
    }
    const double thumb = ms("thumbnail/62x15/24");
    if (thumb > 0 && ms("decode/ours/24") > 0) {
        std::printf("thumbnail 62x15 from the 24-bit blob: %.4f ms, full decode %.3f ms: %.0fx faster\n", thumb,
                    ms("decode/ours/24"), ms("decode/ours/24") / thumb);
    }
    if (ms("write/ours/24") > 0 && ms("memcpy/written/24") > 0) {
        std::printf("writing the 24-bit bitmap: %.3f ms, memcpy of its bytes %.3f ms: %.2fx\n", ms("write/ours/24"),
                    ms("memcpy/written/24"), ms("write/ours/24") / ms("memcpy/written/24"));
    }
    std::printf("\n%-10s %9s %9s %10s   (the same output: a fresh 32-bit RGB image)\n", size.c_str(), "ours ms",
                "Qt ms", "Qt / ours");
    for (const char* kind : kRgb32Kinds) {
        const std::string k = kind;
        const double ours = ms("decode-rgb32/ours/" + k);
        const double qt = ms("decode-rgb32/qt/" + k);
        if (ours <= 0 || qt <= 0) continue;
        std::printf("%-10s %9.3f %9.3f %9.2fx\n", kind, ours, qt, qt / ours);
    }
    std::printf("\n");
    largeDecodes(largeWidth, largeHeight);
    benchmark::Shutdown();
    return 0;
}
