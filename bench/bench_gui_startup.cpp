// Start-up with a 1 GiB catalogue (256 records of 4 MiB bitmaps): the time from the start of the
// window's creation to its first complete painting (window built, table opened from the initial
// packet, catalogue loaded by FormCreate, window shown, first picture decoded, grid and picture view
// painted), against the load of the same file into a bare table. Target: within 1.2x.
// And the window's load (FormCreate's loadCatalogue) against read() of the same file into fresh memory
// of the same kind (anonymous pages from the system, small pages): target within 1.1x, and the
// slowest of the runs within 1.5x of their median (no stalls while the kernel looks for large pages).
// Usage: bench_gui_startup [directory] [repetitions, 9 by default]. The directory (default: the system's temporary
// directory) holds the catalogue of the run. Caches are not dropped; the file is read once before
// anything is timed. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CatalogueTableFixture.h"
#include "SmokeRun.h"
#include "Timing.h"
#include "Unit1.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;

const int kRecords = bench::scaled(256, 4);
const int kPictureSide = bench::scaled(1024, 64);  // 32 bits per pixel: 4 MiB of pixels

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::uint8_t> pictureBytes(std::uint8_t shade) {
    const std::uint32_t pixelBytes = kPictureSide * kPictureSide * 4;
    std::vector<std::uint8_t> bytes(54 + pixelBytes, shade);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54 + pixelBytes);
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, kPictureSide);
    put32(22, kPictureSide);
    put32(26, 1 | (32 << 16));
    put32(30, 0);
    put32(34, pixelBytes);
    put32(38, 2835);
    put32(42, 2835);
    put32(46, 0);
    put32(50, 0);
    return bytes;
}

// The window's table: its three fields on the initial packet.
using BareTable = catalogue::testing::CatalogueTableFixture;

void writeCatalogue(const std::string& path) {
    BareTable writer;
    for (int record = 0; record < kRecords; ++record) {
        writer.table.insert();
        writer.image.setBytes(pictureBytes(static_cast<std::uint8_t>(record)));
        writer.name.setAsString("/pictures/picture" + std::to_string(record) + ".bmp");
        writer.size.setAsInteger(static_cast<std::int32_t>(54 + kPictureSide * kPictureSide * 4));
        writer.table.post();
    }
    catalogue::saveCatalogue(writer.table, path);
}

// Notes which widgets have been painted.
class PaintWatcher : public QObject {
public:
    std::set<QObject*> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted.insert(watched);
        return QObject::eventFilter(watched, event);
    }
};

double timeLoad(const std::string& path) {
    BareTable bare;
    const Clock::time_point start = Clock::now();
    catalogue::loadCatalogue(bare.table, path);
    const double elapsed = seconds(start);
    if (bare.table.recordCount() != kRecords) throw std::runtime_error("the catalogue lost records");
    return elapsed;
}

// What any program does to have a file in memory: fresh memory, one read() after another.
double timeFreshRead(const std::string& path) {
    const Clock::time_point start = Clock::now();
    const std::size_t size = std::filesystem::file_size(path);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw std::runtime_error("cannot open the catalogue");
    for (std::size_t done = 0; done < size;) {
        const ssize_t count =
            ::read(file, buffer.get() + done, std::min<std::size_t>(size - done, std::size_t{1} << 30));
        if (count <= 0) throw std::runtime_error("cannot read the catalogue");
        done += static_cast<std::size_t>(count);
    }
    ::close(file);
    return seconds(start);
}

double timeWindow(const std::string& path) {
    PaintWatcher watcher;
    qApp->installEventFilter(&watcher);
    const Clock::time_point start = Clock::now();
    auto window = std::make_unique<TForm1>(nullptr, TForm1::Seams{path, std::nullopt});
    window->show();
    const std::vector<QObject*> mustPaint = {window.get(), window->DBGrid1->viewport(), window->DBImage1};
    const auto allPainted = [&] {
        return std::all_of(mustPaint.begin(), mustPaint.end(),
                           [&](QObject* w) { return watcher.painted.count(w) > 0; });
    };
    while (!allPainted()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double elapsed = seconds(start);
    qApp->removeEventFilter(&watcher);
    if (window->ClientDataSet1.recordCount() != kRecords) throw std::runtime_error("the window lost records");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    controls::TApplication application(argc, argv);
    try {
        const std::filesystem::path directory = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
        const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
        const std::string path = (directory / "bench_gui_startup.cds").string();
        std::printf("building a catalogue of %d records of %d x %d x 32 bits in %s\n", kRecords, kPictureSide,
                    kPictureSide, path.c_str());
        writeCatalogue(path);
        std::printf("file size %.1f MiB, %d repetitions\n",
                    static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0), repetitions);
        timeLoad(path);  // the file in the page cache for both

        std::vector<double> load;
        std::vector<double> window;
        std::vector<double> fresh;
        for (int i = 0; i < repetitions; ++i) {
            // Alternating who goes first spreads any drift of the machine over both.
            if (i % 2) fresh.push_back(timeFreshRead(path));
            load.push_back(timeLoad(path));
            if (i % 2 == 0) fresh.push_back(timeFreshRead(path));
            window.push_back(timeWindow(path));
        }
        std::printf("load alone (ms):   ");
        for (double t : load) std::printf(" %.0f", t * 1e3);
        std::printf("\nfresh read (ms):   ");
        for (double t : fresh) std::printf(" %.0f", t * 1e3);
        std::printf("\nwindow start (ms): ");
        for (double t : window) std::printf(" %.0f", t * 1e3);
        const double fastestWindow = *std::min_element(window.begin(), window.end());
        const double fastestLoad = *std::min_element(load.begin(), load.end());
        std::printf("\n\n%-40s %10s %10s\n", "", "median", "fastest");
        std::printf("%-40s %7.1f ms %7.1f ms\n", "start to first painted window", median(window) * 1e3,
                    fastestWindow * 1e3);
        std::printf("%-40s %7.1f ms %7.1f ms\n", "catalogue load alone", median(load) * 1e3, fastestLoad * 1e3);
        std::printf("%-40s %9.3fx %9.3fx  (target <= 1.20x)\n", "ratio", median(window) / median(load),
                    fastestWindow / fastestLoad);
        std::printf("%-40s %7.1f ms\n", "read() into fresh memory", median(fresh) * 1e3);
        std::printf("%-40s %9.3fx             (target <= 1.10x)\n", "load / fresh read, medians",
                    median(load) / median(fresh));
        std::printf("%-40s %9.3fx             (target <= 1.50x)\n", "slowest load / median load",
                    *std::max_element(load.begin(), load.end()) / median(load));
        std::filesystem::remove(path);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_gui_startup: %s\n", error.what());
        return 1;
    }
}
