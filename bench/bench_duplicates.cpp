// What finding the same picture twice costs, each figure against a baseline measured in the same run:
//   check     what add does before it adds a picture to a catalogue whose pictures all differ in
//             size (open it for a change, take the sizes, look the picture up), vs the open alone;
//             warm (the file in the page cache), and cold (its pages dropped before each run); and the
//             same for a catalogue whose pictures all have the new one's size (pieces of each read)
//   groups    vimbrola-cds duplicates on a catalogue whose pictures all have one size (the worst case:
//             every picture read, hashed, and those with equal hashes compared), vs reading the file
//             whole; warm and cold
//   sizes     vimbrola-cds duplicates on the catalogue of differing sizes, vs vimbrola-cds list on it
//   memory    the peak resident set of the worst case, against the held file's cache plus two pictures
// Bytes read by each contender (read calls, /proc/self/io) are shown beside the times.
// Usage: bench_duplicates [directory] [records]. The directory (default: the system's temporary
// directory) holds the run's catalogues, removed at its end; records (default 256) sets their size,
// of pictures of about 1 MB each.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CatalogueTable.h"
#include "Commands.h"
#include "Duplicates.h"
#include "HeldCatalogueFile.h"
#include "ProcessStatus.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Timing.h"

namespace {

using bench::median;
using bench::secondsOf;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A field of /proc/self/status or /proc/self/io, in its own unit.
std::uint64_t bytesReadSoFar() { return bench::procField("/proc/self/io", "rchar:"); }

void dropFromCache(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    ::fdatasync(file);
    ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    ::close(file);
}

// A 24-bit BMP of `width` x `height` as the writer stores one, its pixels made from `seed`.
Bytes bitmap(int width, int height, std::uint32_t seed) {
    const std::uint64_t pixels = bench::bitmapPixelBytes(width, height);
    Bytes out = bench::bitmapHeader(width, height);
    const std::size_t header = out.size();
    out.resize(header + pixels);
    // Noise, different for every seed (splitmix64).
    std::uint64_t state = seed;
    for (std::size_t i = header; i < out.size(); i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
    return out;
}

void writeCatalogue(const std::string& path, const std::function<Bytes(int)>& pictureOf, int records) {
    tools::CatalogueTable table;
    for (int record = 0; record < records; ++record) {
        Bytes picture = pictureOf(record);
        const auto size = static_cast<std::int32_t>(picture.size());
        table.append(
            {catalogue::SharedBytes(std::move(picture)), "/pictures/" + std::to_string(record) + ".bmp", size});
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    table.save(path);
}

std::string runTool(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    if (tools::runCatalogueTool(arguments, out, err) != tools::kSuccess)
        throw std::runtime_error("vimbrola-cds " + arguments[0] + ": " + err.str());
    return out.str();
}

void readWhole(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    Bytes buffer(std::size_t{1} << 20);
    while (::read(file, buffer.data(), buffer.size()) > 0) {
    }
    ::close(file);
}

struct Timing {
    double seconds = 0;
    std::uint64_t bytesRead = 0;  // of one run
};

// The median of `repetitions` runs of `action`, each after `prepare`.
Timing measure(int repetitions, const std::function<void()>& prepare, const std::function<void()>& action) {
    std::vector<double> times;
    Timing timing;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        prepare();
        const std::uint64_t before = bytesReadSoFar();
        times.push_back(secondsOf(action));
        timing.bytesRead = bytesReadSoFar() - before;
    }
    timing.seconds = median(times);
    return timing;
}

struct Figure {
    std::string name;
    Timing ours;
    std::string baselineName;
    Timing baseline;
    std::string target;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
        const int records = argc > 2 ? std::atoi(argv[2]) : bench::scaled(256, 4);
        const int repetitions = bench::scaled(5, 1);
        const int width = bench::scaled(600, 8);
        const int height = bench::scaled(400, 8);
        const bench::ScratchDirectory scratch(parent, "bench-duplicates");
        const std::string differing = scratch.path() + "/differing.cds";
        const std::string oneSize = scratch.path() + "/one-size.cds";

        // Each height gives a picture of a size of its own.
        writeCatalogue(
            differing, [&](int record) { return bitmap(width, height + record, static_cast<std::uint32_t>(record)); },
            records);
        // One size throughout; every 16th picture the same as the one before it.
        writeCatalogue(
            oneSize,
            [&](int record) {
                return bitmap(width, height, static_cast<std::uint32_t>(record % 16 == 15 ? record - 1 : record));
            },
            records);
        const Bytes added = bitmap(width, height + records, 1);
        const Bytes addedOfOneSize = bitmap(width, height, static_cast<std::uint32_t>(records) + 1000);

        const auto warm = [] {};
        const auto cold = [](const std::string& path) { return [path] { dropFromCache(path); }; };
        const auto checkIn = [](const std::string& path, const Bytes& picture) {
            return [path, &picture = picture] {
                tools::CatalogueTable table;
                table.loadForChange(path);
                tools::DuplicatePictures duplicates(table);
                if (duplicates.find(picture)) throw std::runtime_error("a duplicate where there is none");
            };
        };
        const auto openOf = [](const std::string& path) {
            return [path] {
                tools::CatalogueTable table;
                table.loadForChange(path);
            };
        };
        const auto check = checkIn(differing, added);
        const auto open = openOf(differing);
        const auto groups = [&] {
            const std::string found = runTool({"duplicates", oneSize});
            if (std::count(found.begin(), found.end(), '\n') != records / 16 * 3 - (records >= 16 ? 1 : 0))
                throw std::runtime_error("duplicates found other groups than those made:\n" + found);
        };
        const auto whole = [&] { readWhole(oneSize); };

        std::vector<Figure> figures;
        figures.push_back({"check, warm", measure(repetitions, warm, check), "open for a change, warm",
                           measure(repetitions, warm, open), "no picture read"});
        figures.push_back({"check, cold", measure(repetitions, cold(differing), check), "open for a change, cold",
                           measure(repetitions, cold(differing), open), "no picture read"});
        figures.push_back({"check one size, warm", measure(repetitions, warm, checkIn(oneSize, addedOfOneSize)),
                           "open for a change, warm", measure(repetitions, warm, openOf(oneSize)), ""});
        figures.push_back({"check one size, cold",
                           measure(repetitions, cold(oneSize), checkIn(oneSize, addedOfOneSize)),
                           "open for a change, cold", measure(repetitions, cold(oneSize), openOf(oneSize)), ""});
        figures.push_back({"duplicates one size, warm", measure(repetitions, warm, groups), "read the file, warm",
                           measure(repetitions, warm, whole), "<= 2.00x"});
        figures.push_back({"duplicates one size, cold", measure(repetitions, cold(oneSize), groups),
                           "read the file, cold", measure(repetitions, cold(oneSize), whole), "<= 2.00x"});
        figures.push_back({"duplicates differing sizes, warm",
                           measure(repetitions, warm,
                                   [&] {
                                       runTool({"duplicates", differing});
                                   }),
                           "list, warm",
                           measure(repetitions, warm,
                                   [&] {
                                       runTool({"list", differing});
                                   }),
                           "<= 1.10x"});

        bench::resetPeakResident();
        const double before = bench::statusMiB("VmRSS:");
        groups();
        const double peak = bench::statusMiB("VmHWM:");
        const double allowed = 64.0 + 2.0 * static_cast<double>(addedOfOneSize.size()) / (1 << 20);

        std::printf(
            "%d records; pictures of %zu bytes (one size), of %zu to %zu bytes (differing sizes); %d runs "
            "each, medians\n",
            records, addedOfOneSize.size(), bitmap(width, height, 0).size(), added.size(), repetitions);
        std::printf("\n%-34s %9s %10s  %-26s %9s %10s %7s  %s\n", "figure", "ours ms", "read MB", "baseline", "ms",
                    "read MB", "ratio", "target");
        for (const Figure& figure : figures) {
            std::printf("%-34s %9.2f %10.1f  %-26s %9.2f %10.1f %6.2fx  %s\n", figure.name.c_str(),
                        figure.ours.seconds * 1e3, static_cast<double>(figure.ours.bytesRead) / 1e6,
                        figure.baselineName.c_str(), figure.baseline.seconds * 1e3,
                        static_cast<double>(figure.baseline.bytesRead) / 1e6,
                        figure.ours.seconds / figure.baseline.seconds, figure.target.c_str());
        }
        std::printf("%-34s %9.1f MiB above the %.1f MiB before; the cache and two pictures: %.1f MiB (%.2fx)\n",
                    "duplicates one size, peak", peak - before, before, allowed, (peak - before) / allowed);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_duplicates: %s\n", error.what());
        return 1;
    }
    return 0;
}
