// The catalogue file with 1 GiB of pictures (256 records of 4 MiB), each figure set against a baseline
// measured in the same run:
//   load   file -> open table       vs read() into a freshly allocated buffer, and into a touched one
//   save   post -> file on disk     vs write + fsync + rename over a file of that size + fsync of the directory
//   memory peak resident set of a fresh process after the load, vs the file's size
//   post   one record's post (no save) in a catalogue of 16 and of 256 records
//   tools  whole vimbrola-cds processes: list and verify vs cat FILE > /dev/null, with peak resident
//          memory against the largest picture
// Usage: bench_catalogue [directory] [repetitions] [picture bytes]. The directory (default: the
// system's temporary directory) holds every file of the run, so all contenders write to the same file
// system. Pictures of another size than 4 MiB (36000054 for a 12-megapixel photograph) fill the same
// 1 GiB with fewer records.
// Caches are not dropped (that needs privileges); every file is read once before it is timed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CatalogueTableFixture.h"
#include "FigureTable.h"
#include "MinimalSafeWrite.h"
#include "ProcessRun.h"
#include "ProcessStatus.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Timing.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "files/FileSystem.h"

extern char** environ;

namespace {

using bench::secondsOf;

using namespace catalogue;
using Clock = std::chrono::steady_clock;

const int kSmallCatalogueRecords = bench::scaled(16, 2);
// Set by the command line: 1 GiB of pictures of 4 MiB unless it says otherwise.
std::size_t pictureSize = bench::scaled(std::size_t{4} << 20, std::size_t{64} << 10);
int largeCatalogueRecords = bench::scaled(256, 4);
const int kPostsPerFigure = bench::scaled(50, 1);

double mebibytes(double bytes) { return bytes / (1024.0 * 1024.0); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printTimes(const char* what, const std::vector<double>& seconds) { bench::printTimes(what, seconds, 0); }

void check(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

constexpr std::size_t kBitmapHeader = 54;

// An uncompressed 32-bit BMP image of exactly `size` bytes (rows of 1024 pixels; the last row's
// bytes that do not fit are left out, which the decoder allows).
std::vector<std::uint8_t> bitmapOfSize(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(size - kBitmapHeader);
    const std::uint32_t height = pixelBytes / 4096;
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<std::uint32_t>(size));
    put32(10, kBitmapHeader);
    put32(14, 40);
    put32(18, 1024);
    put32(22, height);
    put32(26, 1 | (32 << 16));
    put32(34, height * 4096);
    return bytes;
}

struct Catalogue : testing::CatalogueTableFixture {
    Catalogue() : CatalogueTableFixture(false) {}

    void fill(int records) {
        table.setData(SharedBytes(TClientDataSet::initialPacket()));
        table.open();
        for (int record = 0; record < records; ++record) {
            std::vector<std::uint8_t> picture = bitmapOfSize(pictureSize);
            for (std::size_t i = kBitmapHeader; i < picture.size(); i += 4096)
                picture[i] = static_cast<std::uint8_t>(record + i / 4096);
            table.insert();
            image.setBytes(std::move(picture));
            name.setAsString("/home/user/pictures/" + std::to_string(record) + ".bmp");
            size.setAsLargeInt(static_cast<std::int64_t>(pictureSize));
            table.post();
        }
        table.first();
    }

    // Changes the current record's Name and posts it.
    void postOne(int round) {
        table.edit();
        name.setAsString("/home/user/pictures/renamed-" + std::to_string(round) + ".bmp");
        table.post();
    }
};

void readWhole(const std::string& path, std::uint8_t* buffer, std::size_t size) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(file >= 0, "open");
    for (std::size_t done = 0; done < size;) {
        const ssize_t count = ::read(file, buffer + done, std::min<std::size_t>(size - done, std::size_t{1} << 30));
        check(count > 0, "read");
        done += static_cast<std::size_t>(count);
    }
    ::close(file);
}

// Run in a fresh process: loads the catalogue and prints the peak resident set before and after, in KiB.
int measureLoadMemory(const std::string& path) {
    Catalogue catalogue;
    const std::size_t before = bench::procField("/proc/self/status", "VmHWM:");
    loadCatalogue(catalogue.table, path);
    const std::size_t after = bench::procField("/proc/self/status", "VmHWM:");
    std::printf("%zu %zu %d\n", before, after, catalogue.table.recordCount());
    return 0;
}

// Runs this program afresh with `arguments` and returns what it wrote to its standard output.
std::string outputOfThisProgram(const std::vector<std::string>& arguments) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int channel[2];
    check(::pipe(channel) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    std::vector<std::string> copies = {self};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : copies) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    check(posix_spawn(&child, self.c_str(), &actions, nullptr, pointers.data(), environ) == 0, "spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    std::string output;
    char piece[4096];
    for (ssize_t length; (length = ::read(channel[0], piece, sizeof piece)) > 0;)
        output.append(piece, static_cast<std::size_t>(length));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return output;
}

using bench::ProcessRun;
using bench::runProcess;

// Run in a fresh process: cat, list and verify on `path`, each warmed once, then `repetitions` rounds;
// prints the times and a last line "medians <cat ms> <list ms> <verify ms> <peak MiB of each>".
int measureTools(const std::string& path, int repetitions) {
    const std::string tool = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vimbrola-cds").string();
    const std::vector<std::string> cat = {"cat", path};
    const std::vector<std::string> list = {tool, "list", path};
    const std::vector<std::string> verify = {tool, "verify", path};
    // The first run of each, the file already in the page cache, beside the steady state below.
    std::printf("  first runs, ms: cat %.0f, list %.0f, verify %.0f\n", runProcess(cat).seconds * 1e3,
                runProcess(list).seconds * 1e3, runProcess(verify).seconds * 1e3);
    std::vector<double> catTimes, listTimes, verifyTimes;
    double catPeak = 0, listPeak = 0, verifyPeak = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const ProcessRun catRun = runProcess(cat);
        const ProcessRun listRun = runProcess(list);
        const ProcessRun verifyRun = runProcess(verify);
        catTimes.push_back(catRun.seconds);
        listTimes.push_back(listRun.seconds);
        verifyTimes.push_back(verifyRun.seconds);
        catPeak = std::max(catPeak, catRun.peakMiB);
        listPeak = std::max(listPeak, listRun.peakMiB);
        verifyPeak = std::max(verifyPeak, verifyRun.peakMiB);
    }
    printTimes("cat FILE > /dev/null", catTimes);
    printTimes("vimbrola-cds list", listTimes);
    printTimes("vimbrola-cds verify", verifyTimes);
    std::printf("medians %f %f %f %f %f %f\n", median(catTimes) * 1e3, median(listTimes) * 1e3,
                median(verifyTimes) * 1e3, catPeak, listPeak, verifyPeak);
    return 0;
}

using bench::Figure;

}  // namespace

int main(int argc, char** argv) try {
    if (argc == 3 && std::strcmp(argv[1], "--measure-load-memory") == 0) return measureLoadMemory(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--measure-tools") == 0) return measureTools(argv[2], std::atoi(argv[3]));

    const std::filesystem::path parent =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (argc > 3 && !bench::smokeRun()) {
        pictureSize = std::max<std::size_t>(std::strtoull(argv[3], nullptr, 10), kBitmapHeader + 4096);
        largeCatalogueRecords = static_cast<int>(std::max<std::size_t>(2, (std::size_t{1} << 30) / pictureSize));
    }
    const bench::ScratchDirectory scratch(parent, "bench-catalogue");
    const std::string& directory = scratch.path();
    const std::string path = directory + "/Immagini.cds";
    const std::string baselinePath = directory + "/baseline.cds";

    std::printf("building a catalogue of %d records of %.1f MiB in %s\n", largeCatalogueRecords,
                mebibytes(static_cast<double>(pictureSize)), directory.c_str());
    Catalogue large;
    large.fill(largeCatalogueRecords);
    saveCatalogue(large.table, path);
    const std::vector<std::uint8_t> packet = large.table.dataPacket();
    const std::size_t fileSize = packet.size();
    std::printf("file size %.1f MiB, %d repetitions, medians\n", mebibytes(static_cast<double>(fileSize)), repetitions);

    std::vector<Figure> figures;

    // Load. The file stays in the page cache for all three contenders. Each contender that allocates
    // runs once untimed right before its timed run: on a virtual machine whose host takes back the
    // memory that the guest frees (free page reporting), first touching such memory costs a fault in
    // the host, and which contender meets it would otherwise depend on the order of the runs.
    {
        std::unique_ptr<std::uint8_t[]> touched(new std::uint8_t[fileSize]);
        std::memset(touched.get(), 1, fileSize);
        readWhole(path, touched.get(), fileSize);
        const auto timeLoad = [&] {
            Catalogue loaded;
            const double seconds = secondsOf([&] { loadCatalogue(loaded.table, path); });
            if (loaded.table.recordCount() != largeCatalogueRecords) throw std::runtime_error("the load lost records");
            return seconds;
        };
        const auto timeRead = [&] {
            return secondsOf([&] { readCatalogueFile(path, files::FileSystem::standard()); });
        };
        const auto timeFreshRead = [&] {
            std::unique_ptr<std::uint8_t[]> buffer;
            return secondsOf([&] {
                buffer.reset(new std::uint8_t[fileSize]);
                readWhole(path, buffer.get(), fileSize);
            });
        };
        std::vector<double> load, read, fresh, warm;
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            timeLoad();
            load.push_back(timeLoad());
            timeRead();
            read.push_back(timeRead());
            timeFreshRead();
            fresh.push_back(timeFreshRead());
            warm.push_back(secondsOf([&] { readWhole(path, touched.get(), fileSize); }));
        }
        printTimes("load", load);
        printTimes("reading the file", read);
        printTimes("read() into a fresh buffer", fresh);
        printTimes("read() into a touched buffer", warm);
        figures.push_back({"load (file -> open table)", median(load) * 1e3, "read() into a fresh buffer",
                           median(fresh) * 1e3, "ms", "<= 1.00x"});
        figures.push_back({"load (file -> open table)", median(load) * 1e3, "read() into a touched buffer (copy limit)",
                           median(warm) * 1e3, "ms", "<= 1.50x"});
        figures.push_back({"  of which reading the file", median(read) * 1e3,
                           "read() into a touched buffer (copy limit)", median(warm) * 1e3, "ms", ""});
    }

    // Save: a post whose after-post handler saves, against the minimal safe write of the same bytes.
    {
        minimalSafeWrite(directory, baselinePath, packet);
        large.table.afterPost = [&path](TClientDataSet& table) { saveCatalogue(table, path); };
        std::vector<double> save, minimal;
        // The disk's pace drifts; alternating which contender goes first spreads the drift over both.
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            const auto ours = [&] { save.push_back(secondsOf([&] { large.postOne(repetition); })); };
            const auto theirs = [&] {
                minimal.push_back(secondsOf([&] { minimalSafeWrite(directory, baselinePath, packet); }));
            };
            if (repetition % 2) {
                theirs();
                ours();
            } else {
                ours();
                theirs();
            }
        }
        large.table.afterPost = nullptr;
        printTimes("save", save);
        printTimes("write, fsync, rename, fsync directory", minimal);
        figures.push_back({"save (post -> file on disk)", median(save) * 1e3, "write, fsync, rename, fsync directory",
                           median(minimal) * 1e3, "ms", "<= 1.15x"});
    }

    // Peak memory of a fresh process that loads the file.
    {
        const std::string output = outputOfThisProgram({"--measure-load-memory", path});
        std::size_t before = 0, after = 0;
        int records = 0;
        check(std::sscanf(output.c_str(), "%zu %zu %d", &before, &after, &records) == 3 &&
                  records == largeCatalogueRecords,
              "memory child");
        std::printf("fresh process: peak resident %.1f MiB before the load, %.1f MiB after\n", before / 1024.0,
                    after / 1024.0);
        figures.push_back({"peak resident memory after load", after / 1024.0, "file size",
                           mebibytes(static_cast<double>(fileSize)), "MiB", "< file size + 64 MiB"});
    }

    // One post, without a save, copies nothing of the other records: its time does not grow with them.
    {
        Catalogue small;
        small.fill(kSmallCatalogueRecords);
        const auto postTimes = [](Catalogue& catalogue) {
            std::vector<double> times;
            for (int round = 0; round < kPostsPerFigure; ++round)
                times.push_back(secondsOf([&] {
                    catalogue.postOne(round);
                    catalogue.table.mergeChangeLog();
                }));
            return median(times);
        };
        const double smallPost = postTimes(small);
        const double largePost = postTimes(large);
        figures.push_back({"post + merge, 256 records (1 GiB)", largePost * 1e6, "post + merge, 16 records (64 MiB)",
                           smallPost * 1e6, "us", "~1x (no growth with records)"});
    }

    // The tools, as whole processes on the warm file, against cat reading it. They are started from a
    // fresh small process: a process started from this one would count this one's memory in its peak.
    {
        const std::string output = outputOfThisProgram({"--measure-tools", path, std::to_string(repetitions)});
        double catMs = 0, listMs = 0, verifyMs = 0, catPeak = 0, listPeak = 0, verifyPeak = 0;
        const std::size_t last = output.rfind("medians ");
        check(last != std::string::npos && std::sscanf(output.c_str() + last, "medians %lf %lf %lf %lf %lf %lf", &catMs,
                                                       &listMs, &verifyMs, &catPeak, &listPeak, &verifyPeak) == 6,
              "tools child");
        std::fwrite(output.data(), 1, last, stdout);
        figures.push_back({"vimbrola-cds list", listMs, "cat FILE > /dev/null", catMs, "ms", "<= 1.30x"});
        figures.push_back({"vimbrola-cds verify", verifyMs, "cat FILE > /dev/null", catMs, "ms", "<= 2.00x"});
        figures.push_back({"peak resident memory, list", listPeak, "largest picture",
                           mebibytes(static_cast<double>(pictureSize)), "MiB", "largest picture + a few MiB"});
        figures.push_back({"peak resident memory, verify", verifyPeak, "largest picture",
                           mebibytes(static_cast<double>(pictureSize)), "MiB", "largest picture + a few MiB"});
        figures.push_back({"peak resident memory, cat", catPeak, "largest picture",
                           mebibytes(static_cast<double>(pictureSize)), "MiB", ""});
    }

    bench::printFigures(figures, 3, 3);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_catalogue: %s\n", error.what());
    return 1;
}
