// Decoding, writing and thumbnails of 4000 x 3000 bitmaps, each against a baseline in the same run:
// Qt's QImage::loadFromData on the same bytes, a memcpy of the same bytes into fresh memory, and for
// the thumbnail a full decode. Prints the ratios after Google Benchmark's table.
//
//   build-h3/bin/bench_qt_picture [--benchmark_repetitions=5 ...]

#include <benchmark/benchmark.h>

#include <QImage>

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

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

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

struct Inputs {
    Bytes rgb24 = bmp(24, 0, {}, 0, uncompressedPixels(24));
    Bytes bitFields32 = bmp(32, 3, {0xFF0000, 0x00FF00, 0x0000FF}, 0, uncompressedPixels(32));
    Bytes rgb565 = bmp(16, 3, {0xF800, 0x07E0, 0x001F}, 0, uncompressedPixels(16));
    Bytes indexed8 = bmp(8, 0, {}, 256, uncompressedPixels(8));
    Bytes rle8 = bmp(8, 1, {}, 256, rle8Pixels());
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
    return in.rle8;
}

const char* const kKinds[] = {"24", "32bf", "16-565", "8", "rle8"};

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

int main(int argc, char** argv) {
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
    std::printf("\n%-9s %9s %9s %11s %11s %10s %15s %15s\n", "4000x3000", "ours ms", "Qt ms", "memcpy ms", "(warm) ms",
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
    benchmark::Shutdown();
    return 0;
}
