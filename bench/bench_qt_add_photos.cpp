// vimbrola-cds add of 100 JPEG photographs of 12 megapixels (4000 x 3000, made here), against the
// least that the same work takes: Qt decoding the same files, and the catalogue's save of the same
// records. Both run as fresh processes on the same files, in the page cache (each file read once
// before anything is timed), writing to the same file system; the peak resident memory of each is
// set against one stored picture (36 MB).
// Usage: bench_qt_add_photos [directory] [repetitions]. The directory (default: the system's
// temporary directory) holds the photographs and the catalogues.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CatalogueTableFixture.h"
#include "ProcessRun.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "picture/Bitmap.h"
#include "picture/BitmapWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kPhotographs = bench::scaled(100, 2);
const int kWidth = bench::scaled(4000, 64);
const int kHeight = bench::scaled(3000, 48);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void check(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<std::string> photographPaths(const std::string& directory) {
    std::vector<std::string> paths;
    for (int i = 0; i < kPhotographs; ++i) paths.push_back(directory + "/photo-" + std::to_string(i) + ".jpg");
    return paths;
}

// Photograph-like pictures: smooth light over the frame with fine grain, each one a little
// different, written at quality 90 (about 2 bits a pixel, as a camera's JPEG).
void makePhotographs(const std::vector<std::string>& paths) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (std::size_t index = 0; index < paths.size(); ++index) {
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                const int grain = static_cast<int>(random() % 24);
                const int light = (x * 160 / kWidth + y * 80 / kHeight + static_cast<int>(index) * 3) % 200;
                row[x] = qRgb(light + grain, (light / 2 + 60 + grain) % 256, (220 - light + grain) % 256);
            }
        }
        QImageWriter writer(QString::fromStdString(paths[index]), "jpeg");
        writer.setQuality(90);
        check(writer.write(image), "writing " + paths[index]);
    }
}

void readOnce(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

using bench::ProcessRun;

std::string emptyCatalogue(const std::string& directory, const std::string& name) {
    const std::string path = directory + "/" + name;
    std::ofstream(path, std::ios::trunc);
    return path;
}

// In a fresh process: Qt decodes every photograph (each image dropped before the next), then the
// catalogue saves as many records of that size to `catalogue`. Prints "<decode s> <save s>".
int baseline(const std::string& catalogue, const std::vector<std::string>& paths) {
    const auto decodeStart = Clock::now();
    QImage last;
    for (const std::string& path : paths) {
        QImageReader reader(QString::fromStdString(path));
        reader.setAllocationLimit(0);
        last = reader.read();
        check(!last.isNull(), "Qt cannot read " + path);
    }
    const double decodeSeconds = std::chrono::duration<double>(Clock::now() - decodeStart).count();

    // The records share one stored picture, so that the save writes as much as add's does while
    // this process holds one picture.
    const picture::Bitmap bitmap = picture::Bitmap::fromArgb32(
        last.width(), last.height(), reinterpret_cast<const std::uint32_t*>(last.constBits()), last.width());
    last = QImage();
    const catalogue::SharedBytes stored(picture::writeBitmap(bitmap));
    catalogue::testing::CatalogueTableFixture fixture;
    for (const std::string& path : paths) {
        fixture.table.append();
        fixture.image.setValue(stored);
        fixture.name.setAsString(path);
        fixture.size.setAsLargeInt(static_cast<std::int64_t>(std::filesystem::file_size(path)));
        fixture.table.post();
    }
    const auto saveStart = Clock::now();
    (void)catalogue::saveCatalogue(fixture.table, catalogue);
    const double saveSeconds = std::chrono::duration<double>(Clock::now() - saveStart).count();
    std::printf("%f %f\n", decodeSeconds, saveSeconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 3 && std::strcmp(argv[1], "--baseline") == 0)
            return baseline(argv[2], photographPaths(std::filesystem::path(argv[2]).parent_path().string()));
        const std::string parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
        const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        const bench::ScratchDirectory scratch(parent, "bench-add-photos");
        const std::vector<std::string> paths = photographPaths(scratch.path());
        makePhotographs(paths);
        std::uintmax_t total = 0;
        for (const std::string& path : paths) {
            readOnce(path);
            total += std::filesystem::file_size(path);
        }
        const double storedMiB = (54.0 + static_cast<double>((kWidth * 3 + 3) / 4 * 4) * kHeight) / (1 << 20);
        std::printf("%d JPEG photographs of %d x %d, %.1f MiB of files; one stored picture %.1f MiB\n", kPhotographs,
                    kWidth, kHeight, static_cast<double>(total) / (1 << 20), storedMiB);

        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string tool = (std::filesystem::path(self).parent_path() / "vimbrola-cds").string();
        std::vector<double> addTimes, baselineTimes, decodeTimes, saveTimes;
        double addPeak = 0, baselinePeak = 0;
        for (int round = 0; round <= repetitions; ++round) {
            std::vector<std::string> add = {tool, "add", emptyCatalogue(scratch.path(), "add.cds")};
            add.insert(add.end(), paths.begin(), paths.end());
            const ProcessRun added = bench::runProcess(add, true);
            const ProcessRun based =
                bench::runProcess({self, "--baseline", emptyCatalogue(scratch.path(), "baseline.cds")}, true);
            double decode = 0, save = 0;
            check(std::sscanf(based.output.c_str(), "%lf %lf", &decode, &save) == 2, "baseline output");
            std::printf("  %s: add %.0f ms (peak %.0f MiB); Qt decode %.0f ms + save %.0f ms (peak %.0f MiB)\n",
                        round == 0 ? "first" : "round", added.seconds * 1e3, added.peakMiB, decode * 1e3, save * 1e3,
                        based.peakMiB);
            std::filesystem::remove(scratch.path() + "/add.cds");
            std::filesystem::remove(scratch.path() + "/baseline.cds");
            // The first round is the cold use: each program's first start, its libraries not yet at hand.
            if (round == 0) continue;
            addTimes.push_back(added.seconds);
            baselineTimes.push_back(decode + save);
            decodeTimes.push_back(decode);
            saveTimes.push_back(save);
            addPeak = std::max(addPeak, added.peakMiB);
            baselinePeak = std::max(baselinePeak, based.peakMiB);
        }
        std::printf("median of %d rounds: add %.0f ms; Qt decode %.0f ms + catalogue save %.0f ms = %.0f ms\n",
                    repetitions, median(addTimes) * 1e3, median(decodeTimes) * 1e3, median(saveTimes) * 1e3,
                    median(baselineTimes) * 1e3);
        std::printf("add / (Qt decode + save): %.2fx (target 1.3x)\n", median(addTimes) / median(baselineTimes));
        std::printf("peak memory: add %.0f MiB = %.1f stored pictures; baseline %.0f MiB = %.1f stored pictures\n",
                    addPeak, addPeak / storedMiB, baselinePeak, baselinePeak / storedMiB);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_qt_add_photos: %s\n", error.what());
        return 1;
    }
}
