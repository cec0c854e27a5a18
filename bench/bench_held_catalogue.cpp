// A catalogue bigger than memory, each figure against a baseline measured in the same run:
//   open     an 8 GiB catalogue of 32 MiB pictures (sparse: the pixels are holes) -> table open, vs the
//            same with a 1 MiB catalogue; warm, and cold (the file's pages dropped from the cache)
//   memory   resident set after the open and after reading every record's picture as the picture
//            view does, against 64 MiB plus three pictures
//   post     one new 36 MB picture posted into a catalogue of real pictures until the file is on disk,
//            vs cp of the file + fsync + rename, and vs the save of the same table from memory
//   move     reading a 36 MB picture of the held file (not cached), vs reading its bytes into fresh memory
//   thumbs   a 62 x 15 thumbnail of 4000 x 3000 pictures of the held file (piece by piece), vs of 62 x 15
//            pictures in memory
//   delete   every record of a 4 GiB catalogue deleted one by one, each with the window's work after a
//            delete (merge and snapshot): the slowest against the median
// Usage: bench_held_catalogue [directory] [scale]. The directory (default: the system's temporary
// directory) holds every file of the run, removed at its end; scale 1 gives the sizes above, a larger
// scale divides them (for a quick run). Pages are dropped with posix_fadvise, for this file only.

#include <fcntl.h>
#include <sys/stat.h>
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
#include "HeldCatalogueFile.h"
#include "ProcessStatus.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Timing.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "picture/Thumbnail.h"

namespace {

using bench::median;
using bench::secondsOf;

using namespace catalogue;
using Clock = std::chrono::steady_clock;
using bench::Bytes;

using bench::check;

void dropPages(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(file >= 0, "open");
    ::fdatasync(file);
    check(::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED) == 0, "posix_fadvise");
    ::close(file);
}

struct Catalogue : testing::CatalogueTableFixture {
    Catalogue() : CatalogueTableFixture(false) {}
};

using bench::Figure;

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::filesystem::path parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
        const int scale = bench::scaled(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1, 1000);
        // Pictures of 4000 x 3000 (36 MB) and 4096 x 2731 (32 MiB), tiny in the test command's run.
        const int photoWidth = bench::scaled(4000, 40);
        const int photoHeight = bench::scaled(3000, 30);
        const bench::ScratchDirectory scratch(parent, "vimbrola-held-bench");
        const std::string big = scratch.path() + "/big.cds";
        const std::string small = scratch.path() + "/small.cds";
        std::vector<Figure> figures;

        // Open: 8 GiB of 32 MiB pictures (4096 x 2731 at 24 bits) against 1 MiB.
        const int bigRecords = std::max(1, 256 / scale);
        bench::writeCatalogue(big, bigRecords, bench::scaled(4096, 40), bench::scaled(2731, 30), 0);
        bench::writeCatalogue(small, 1, 512, 680, 1);
        const auto openTime = [](const std::string& path, bool cold) {
            std::vector<double> times;
            for (int round = 0; round < 5; ++round) {
                if (cold) dropPages(path);
                Catalogue catalogue;
                times.push_back(secondsOf([&] {
                    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
                    catalogue.table.first();
                    (void)catalogue.name.asString();
                }));
            }
            return median(times);
        };
        (void)openTime(small, false);
        figures.push_back({"open 8 GiB, warm", openTime(big, false) * 1e3, "open 1 MiB, warm",
                           openTime(small, false) * 1e3, "ms", "1.5x"});
        figures.push_back({"open 8 GiB, cold", openTime(big, true) * 1e3, "open 1 MiB, cold",
                           openTime(small, true) * 1e3, "ms", "-"});

        // Memory: after the open, and after every picture was read as the view reads it.
        {
            const double before = bench::statusMiB("VmRSS:");
            Catalogue catalogue;
            CatalogueLock lock = loadCatalogueForChange(catalogue.table, big);
            const double opened = bench::statusMiB("VmRSS:") - before;
            for (catalogue.table.first(); !catalogue.table.eof(); catalogue.table.next())
                (void)catalogue.image.value().size();
            catalogue.table.first();
            const double paged = bench::statusMiB("VmRSS:") - before;
            const double bound = 64 + 3 * 32.0;
            figures.push_back({"resident after open", opened, "64 MiB + 3 pictures", bound, "MiB", "<= 1x"});
            figures.push_back({"resident after every picture", paged, "64 MiB + 3 pictures", bound, "MiB", "<= 1x"});
        }
        std::filesystem::remove(big);

        // Post one 36 MB picture into 1 GiB of real pictures (30 of 36 MB) until the file is on disk.
        const std::string real = scratch.path() + "/real.cds";
        bench::writeCatalogue(real, 30 / scale + 1, photoWidth, photoHeight, 30 / scale + 1);
        const Bytes posted = bench::bitmap(photoWidth, photoHeight, 7);
        {
            std::vector<double> ours, copied, memory;
            for (int round = 0; round < 3; ++round) {
                Catalogue held;
                CatalogueLock lock = loadCatalogueForChange(held.table, real);
                held.table.insert();
                held.image.setBytes(posted);
                held.name.setAsString("/home/user/pictures/posted.bmp");
                ours.push_back(secondsOf([&] {
                    held.table.post();
                    (void)saveCatalogue(held.table, lock);
                }));
                // The baseline copies the file as the save left it, the new picture in it, and puts it
                // on disk as the save does: the file synced, renamed, and its folder synced.
                const std::string copy = real + ".copy";
                copied.push_back(secondsOf([&] {
                    check(std::system(("cp '" + real + "' '" + copy + "'").c_str()) == 0, "cp");
                    const int file = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
                    check(file >= 0 && ::fsync(file) == 0, "fsync");
                    ::close(file);
                    check(::rename(copy.c_str(), (real + ".moved").c_str()) == 0, "rename");
                    const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    check(folder >= 0 && ::fsync(folder) == 0, "fsync folder");
                    ::close(folder);
                }));
                std::filesystem::remove(real + ".moved");
                held.table.first();
                held.table.deleteRecord();
                (void)saveCatalogue(held.table, lock);
                lock.release();

                Catalogue inMemory;
                std::ifstream stream(real, std::ios::binary);
                Bytes whole((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
                inMemory.table.setData(SharedBytes(std::move(whole)));
                inMemory.table.open();
                inMemory.table.insert();
                inMemory.image.setBytes(posted);
                memory.push_back(secondsOf([&] {
                    inMemory.table.post();
                    (void)saveCatalogue(inMemory.table, real + ".memory");
                }));
                std::filesystem::remove(real + ".memory");
            }
            figures.push_back({"post 36 MB, copying save", median(ours) * 1e3, "cp + fsync + rename",
                               median(copied) * 1e3, "ms", "1.1x"});
            figures.push_back(
                {"post 36 MB, copying save", median(ours) * 1e3, "save from memory", median(memory) * 1e3, "ms", "-"});
        }

        // Moving to a 36 MB record: its picture read from the held file against a read into fresh memory.
        {
            Catalogue held;
            CatalogueLock lock = loadCatalogueForChange(held.table, real);
            std::vector<double> ours, fresh;
            const int records = held.table.recordCount();
            for (int round = 0; round < 6; ++round) {
                held.table.setRecNo(1 + round % records);
                ours.push_back(secondsOf([&] { (void)held.image.value().size(); }));
                const std::uint64_t size = held.image.size();
                fresh.push_back(secondsOf([&] {
                    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
                    const int file = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
                    check(::pread(file, buffer.get(), size, 0) > 0, "pread");
                    ::close(file);
                }));
            }
            figures.push_back({"read a 36 MB picture", median(ours) * 1e3, "pread into fresh memory",
                               median(fresh) * 1e3, "ms", "1.5x"});

            // Thumbnails of 4000 x 3000 pictures of the held file against 62 x 15 pictures in memory.
            const Bytes tiny = bench::bitmap(62, 15, 3);
            std::vector<std::uint32_t> cell(62 * 15);
            std::vector<double> large, little;
            for (int round = 0; round < 20; ++round) {
                held.table.setRecNo(1 + round % records);
                large.push_back(secondsOf([&] {
                    picture::drawThumbnail(held.image.size(), held.image.pieceReader(), 62, 15, cell.data(), 62);
                }));
                little.push_back(secondsOf([&] { picture::drawThumbnail(tiny, 62, 15, cell.data(), 62); }));
            }
            figures.push_back({"thumbnail of 4000 x 3000, held", median(large) * 1e6, "thumbnail of 62 x 15, memory",
                               median(little) * 1e6, "us", "1.5x"});
        }
        std::filesystem::remove(real);

        // Deleting every record of 4 GiB, with the window's merge and snapshot after each.
        {
            const std::string deleted = scratch.path() + "/delete.cds";
            bench::writeCatalogue(deleted, std::max(1, 120 / scale), photoWidth, photoHeight, 0);
            Catalogue held;
            CatalogueLock lock = loadCatalogueForChange(held.table, deleted);
            std::vector<double> times;
            while (held.table.recordCount() > 0) {
                times.push_back(secondsOf([&] {
                    held.table.deleteRecord();
                    held.table.mergeChangeLog();
                    (void)held.table.snapshotForSave();
                }));
            }
            figures.push_back({"slowest delete of 120", *std::max_element(times.begin(), times.end()) * 1e3,
                               "median delete", median(times) * 1e3, "ms", "3x, < 50 ms"});
        }

        bench::printFigures(figures, 2);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_held_catalogue: %s\n", error.what());
        return 1;
    }
}
