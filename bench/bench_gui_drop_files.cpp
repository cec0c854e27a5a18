// Photographs dropped on the grid against vimbrola-cds add of the same files, on the same file
// system, each into an empty catalogue of its own: 24 JPEG photographs of 4000 x 3000 (made here),
// which both convert to 24-bit bitmaps (36 MB each) and save. The drop is timed from the call that
// the drop makes until the window's background save has written the file; add from its start to
// its end. Each contender runs in a process of its own, so that its peak memory (the largest
// resident set) is its own; the same for a process that only starts the window on an empty
// catalogue, the floor below which no drop can go. The first round (cold: first decode, first
// pixel store, catalogue file new) is shown apart from the median of the others. The pictures
// are in the page cache throughout.
//
//   bench_gui_drop_files [directory] [rounds]   (offscreen unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QImage>
#include <QStringList>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "GuiTiming.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Unit1.h"
#include "controls/TApplication.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    double milliseconds = 0;
    long peakKilobytes = 0;
};

// Runs `work` (which returns its time in milliseconds) in a child process and returns that time
// with the child's peak resident set.
Outcome inChild(const std::function<double()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe");
    std::fflush(stdout);  // else the child would print it again
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::close(channel[0]);
        Outcome outcome;
        try {
            outcome.milliseconds = work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench_gui_drop_files: %s\n", error.what());
            std::_Exit(1);
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        outcome.peakKilobytes = usage.ru_maxrss;
        const bool written = ::write(channel[1], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        std::_Exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    Outcome outcome;
    const bool read = ::read(channel[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a contender failed");
    return outcome;
}

void writeEmpty(const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc); }

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The window on `catalogue`, started in the child; `files` dropped when given.
double dropInWindow(const std::string& catalogue, const QStringList& files) {
    int argc = 1;
    char name[] = "bench_gui_drop_files";
    char* argv[] = {name, nullptr};
    controls::TApplication application(argc, argv);
    TForm1 form(nullptr, TForm1::Seams{catalogue, std::nullopt});
    if (files.isEmpty()) return 0;
    const auto start = Clock::now();
    form.addPictureFiles(files);
    while (form.saving()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double elapsed = millisecondsSince(start);
    if (form.ClientDataSet1.recordCount() != files.size()) throw std::runtime_error("the drop added too few records");
    return elapsed;
}

double addWithTool(const std::string& catalogue, const QStringList& files) {
    std::vector<std::string> arguments{"add", catalogue};
    for (const QString& file : files) arguments.push_back(file.toStdString());
    std::ostringstream out, err;
    const auto start = Clock::now();
    const int status = tools::runCatalogueTool(arguments, out, err);
    const double elapsed = millisecondsSince(start);
    if (status != 0) throw std::runtime_error("add failed: " + err.str());
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) try {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path parent =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 4, 2);
    const bench::ScratchDirectory scratch(parent, "bench-drop-files");
    const std::string& directory = scratch.path();
    const int width = bench::scaled(4000, 64);
    const int height = bench::scaled(3000, 48);
    const int count = bench::scaled(24, 3);

    QStringList files;
    std::uintmax_t fileBytes = 0;
    for (int index = 0; index < count; ++index) {
        QImage photo(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = qRgb((x * 255 / width + index * 20) & 0xFF, y * 255 / height, ((x ^ y) >> 3) & 0xFF);
        }
        const QString path =
            QString::fromStdString(directory) + QStringLiteral("/photo%1.jpg").arg(index, 2, 10, QLatin1Char('0'));
        if (!photo.save(path, "JPEG", 90)) throw std::runtime_error("cannot write the photographs");
        files << path;
        fileBytes += std::filesystem::file_size(path.toStdString());
    }
    const double bitmapMegabytes = double(count) * (width * 3 + 3) / 4 * 4 * height / 1e6;
    std::printf("%d JPEG photographs of %d x %d, %.1f MB on disk, %.1f MB as bitmaps; %d rounds\n", count, width,
                height, double(fileBytes) / 1e6, bitmapMegabytes, rounds);

    const std::string dropCatalogue = directory + "/drop.cds";
    const std::string addCatalogue = directory + "/add.cds";
    std::vector<Outcome> drops, adds;
    for (int round = 0; round < rounds; ++round) {
        writeEmpty(dropCatalogue);
        drops.push_back(inChild([&] { return dropInWindow(dropCatalogue, files); }));
        writeEmpty(addCatalogue);
        adds.push_back(inChild([&] { return addWithTool(addCatalogue, files); }));
        if (std::filesystem::file_size(dropCatalogue) != std::filesystem::file_size(addCatalogue))
            throw std::runtime_error("the two catalogues differ in size");
    }
    writeEmpty(dropCatalogue);
    const Outcome floor = inChild([&] { return dropInWindow(dropCatalogue, {}); });

    const auto steady = [](const std::vector<Outcome>& outcomes, auto field) {
        std::vector<double> values;
        for (auto outcome = outcomes.begin() + 1; outcome != outcomes.end(); ++outcome)
            values.push_back(static_cast<double>((*outcome).*field));
        return bench::median(values);
    };
    const double drop = steady(drops, &Outcome::milliseconds);
    const double add = steady(adds, &Outcome::milliseconds);
    std::printf("\n%-28s %9s %9s\n", "", "cold ms", "ms");
    std::printf("%-28s %9.0f %9.0f\n", "drop on the grid", drops[0].milliseconds, drop);
    std::printf("%-28s %9.0f %9.0f\n", "vimbrola-cds add", adds[0].milliseconds, add);
    std::printf("%-28s %9s %8.2fx\n", "ratio drop / add", "", drop / add);
    std::printf("\n%-28s %9s\n", "peak resident set", "MB");
    std::printf("%-28s %9.0f\n", "window alone (floor)", double(floor.peakKilobytes) / 1e3);
    std::printf("%-28s %9.0f\n", "drop on the grid", steady(drops, &Outcome::peakKilobytes) / 1e3);
    std::printf("%-28s %9.0f\n", "vimbrola-cds add", steady(adds, &Outcome::peakKilobytes) / 1e3);
    std::printf("%-28s %9.1f\n", "one picture as a bitmap", bitmapMegabytes / count);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_gui_drop_files: %s\n", error.what());
    return 1;
}
