// A post in the window with a 1 GiB catalogue (ten small records, then 256 records of 4 MiB bitmaps)
// against the same with a 1 MiB catalogue (the same ten small records, then one 1 MiB bitmap); the
// window shows only the small records in both, so that it paints the same:
//   answer   post -> the window has run its next events (the repaints that the post asked for, then
//            a queued call)
//            1 GiB against 1 MiB; target within 2x
//   on disk  post -> the background save has ended (file synced, renamed, folder synced)
//            against write + fsync + rename + fsync of the folder of the same bytes; target within 1.1x
// The first post of each window is reported apart from the steady state (the median of the rest).
// Usage: bench_gui_save [directory] [repetitions]. The directory (default: the system's temporary
// directory) holds every file of the run. Caches are not dropped. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "GuiTiming.h"
#include "MinimalSafeWrite.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Unit1.h"
#include "catalogue/CatalogueFields.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "controls/TApplication.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void check(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// A 32-bit BMP file of `side` x `side` pixels.
std::vector<std::uint8_t> pictureBytes(std::uint32_t side, std::uint8_t shade) {
    const std::uint32_t pixelBytes = side * side * 4;
    std::vector<std::uint8_t> bytes(54 + pixelBytes, shade);
    const auto put = [&](std::size_t at, std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, 54 + pixelBytes, 4);
    put(6, 0, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, side, 4);
    put(22, side, 4);
    put(26, 1, 2);
    put(28, 32, 2);
    put(30, 0, 4);
    put(34, pixelBytes, 4);
    put(38, 2835, 4);
    put(42, 2835, 4);
    put(46, 0, 4);
    put(50, 0, 4);
    return bytes;
}

constexpr int kSmallRecords = 10;

// Writes a catalogue of kSmallRecords small pictures and `records` pictures of `side` x `side` pixels.
void writeCatalogue(const std::string& path, int records, std::uint32_t side) {
    catalogue::TClientDataSet table;
    catalogue::CatalogueFields fields(table);
    auto& [image, name, size] = fields;
    table.setData(catalogue::SharedBytes(catalogue::TClientDataSet::initialPacket()));
    table.open();
    for (int record = 0; record < kSmallRecords + records; ++record) {
        table.append();
        const auto shade = static_cast<std::uint8_t>(record);
        image.setBytes(record < kSmallRecords ? pictureBytes(64, shade) : pictureBytes(side, shade));
        name.setAsString("/home/user/pictures/" + std::to_string(record) + ".bmp");
        size.setAsLargeInt(static_cast<std::int64_t>(image.bytes().size()));
        table.post();
    }
    std::filesystem::remove(path);
    (void)catalogue::saveCatalogue(table, path);
}

struct PostTimes {
    std::vector<double> answer;  // post -> next event done
    std::vector<double> onDisk;  // post -> save ended
};

// Runs `posts` posts in a window on the catalogue at `path`, each once the previous save has ended.
// `beside` runs with each post, before it and after it in turn, so that a drift of the disk's pace
// falls on both.
PostTimes timePosts(const std::string& path, int posts, const std::function<void()>& beside) {
    TForm1 form(nullptr, TForm1::Seams{path, std::nullopt});
    form.show();
    QApplication::processEvents();
    if (!form.ClientDataSet1.active()) throw std::runtime_error("the catalogue did not load");
    PostTimes times;
    for (int post = 0; post < posts; ++post) {
        if (post % 2 == 1) beside();
        form.ClientDataSet1.edit();
        form.ClientDataSet1Name.setAsString("/home/user/pictures/renamed-" + std::to_string(post) + ".bmp");
        const Clock::time_point start = Clock::now();
        form.ClientDataSet1.post();
        // The post's own repaints are queued before this call, so they are counted.
        bool answered = false;
        QMetaObject::invokeMethod(
            &form, [&] { answered = true; }, Qt::QueuedConnection);
        while (!answered) QApplication::processEvents();
        times.answer.push_back(secondsSince(start));
        while (form.saving()) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        times.onDisk.push_back(secondsSince(start));
        if (post % 2 == 0) beside();
    }
    return times;
}

std::vector<double> steady(const std::vector<double>& values) { return {values.begin() + 1, values.end()}; }

void printLine(const char* what, double ours, const char* baselineName, double baseline, const char* target) {
    std::printf("%-34s %11.3f ms  %-40s %11.3f ms %8.2fx  %s\n", what, ours * 1e3, baselineName, baseline * 1e3,
                ours / baseline, target);
}

}  // namespace

int main(int argc, char** argv) try {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    controls::TApplication application(qtArgc, argv);

    const std::filesystem::path parent =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int repetitions = std::max(2, argc > 2 ? std::atoi(argv[2]) : 6);
    const bench::ScratchDirectory scratch(parent, "bench-save");
    const std::string& directory = scratch.path();
    const std::string largePath = directory + "/large/Immagini.cds";
    const std::string smallPath = directory + "/small/Immagini.cds";
    std::filesystem::create_directories(directory + "/large");
    std::filesystem::create_directories(directory + "/small");

    writeCatalogue(largePath, bench::scaled(256, 4), bench::scaled(1024u, 64u));
    writeCatalogue(smallPath, 1, 470);
    std::printf("catalogues of %.1f MiB and %.2f MiB in %s, %d posts each\n",
                static_cast<double>(std::filesystem::file_size(largePath)) / (1 << 20),
                static_cast<double>(std::filesystem::file_size(smallPath)) / (1 << 20), directory.c_str(), repetitions);

    // The bytes that the window's saves write, written by the bare program just as often.
    std::vector<std::uint8_t> packet(std::filesystem::file_size(largePath));
    {
        const int file = ::open(largePath.c_str(), O_RDONLY | O_CLOEXEC);
        check(file >= 0, "open");
        for (std::size_t done = 0; done < packet.size();) {
            const ssize_t count = ::read(file, packet.data() + done, packet.size() - done);
            check(count > 0, "read");
            done += static_cast<std::size_t>(count);
        }
        ::close(file);
    }
    const std::string bareTarget = directory + "/large/bare.cds";
    std::vector<double> bare;
    const auto timeBare = [&] {
        const Clock::time_point start = Clock::now();
        minimalSafeWrite(directory + "/large", bareTarget, packet);
        bare.push_back(secondsSince(start));
    };

    // The first gigabyte written after the catalogues were made takes far longer, whoever writes it (the
    // bare program too, when it goes first): that is the disk's state, not a contender's cold start,
    // so one untimed bare write goes before all.
    minimalSafeWrite(directory + "/large", bareTarget, packet);

    const PostTimes small = timePosts(smallPath, repetitions, [] {});
    const PostTimes large = timePosts(largePath, repetitions, timeBare);

    std::printf("\n%-34s %14s  %-40s %14s %9s  %s\n", "figure", "ours", "baseline", "baseline", "ratio", "target");
    printLine("answer after a post, 1 GiB, first", large.answer[0], "the same, 1 MiB, first", small.answer[0], "");
    printLine("answer after a post, 1 GiB", bench::median(steady(large.answer)), "the same, 1 MiB",
              bench::median(steady(small.answer)), "<= 2x");
    printLine("on disk after a post, 1 GiB, first", large.onDisk[0], "write, fsync, rename, fsync dir, first", bare[0],
              "");
    printLine("on disk after a post, 1 GiB", bench::median(steady(large.onDisk)), "write, fsync, rename, fsync dir",
              bench::median(steady(bare)), "<= 1.1x");
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_gui_save: %s\n", error.what());
    return 1;
}
