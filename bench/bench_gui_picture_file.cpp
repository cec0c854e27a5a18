// "Carica da disco" and "Salva su disco" with a 4000 x 3000 picture at 24 bits (36 MB), each against a
// baseline measured in the same run on the same file system:
//   load + post   Insert, the load command (dialog answered without showing it), Post and its save of
//                 the catalogue (in the background; timed until the file is written)   vs the save of
//                 the same one-record table alone, over an empty file beside it; the load command's
//                 own share is shown apart, and the floor of any load that reads the file into
//                 memory: a read of its bytes into memory that is already there, plus the save alone
//   save          the save command onto an existing file   vs write + fsync + rename of the same bytes
//                 over a file beside it, and the fsync of the folder, as the command does
// The first round (cold: first decode, first pixel store, first file of that size) is shown apart
// from the median of the others (steady state), with the ratio of each; a single first round
// varies with the disk's state, so that with [processes] the program runs itself that many times
// and shows the median of each column, the cold ones being each a fresh process's first round. Files are in the page
// cache throughout. The floor's read of the cold round goes into fresh memory made present in one call, as the load's
// first pixel store in a process is; the later ones into memory already there, as the store that the load then reuses
// is.
//
//   bench_gui_picture_file [directory] [rounds] [processes]   (offscreen unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QProcess>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "GuiTiming.h"
#include "MinimalSafeWrite.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Unit1.h"
#include "base/MappedPages.h"
#include "catalogue/CatalogueFile.h"
#include "controls/TApplication.h"
#include "controls/TDBImage.h"
#include "controls/TFileDialog.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& action) {
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void writeWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file's `size` bytes into `into` with plain reads, as the load reads a picture's rows.
void readWhole(const std::string& path, std::uint8_t* into, std::size_t size) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(descriptor >= 0, "open");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t read = ::read(descriptor, into + done, std::min<std::size_t>(size - done, 4 << 20));
        if (read <= 0) break;
        done += static_cast<std::size_t>(read);
    }
    ::close(descriptor);
    check(done == size, "read");
}

struct Figure {
    const char* name;
    double cold;
    double ours;
    const char* baselineName;
    double baselineCold;
    double baseline;
    const char* target;
};

// The figures of one process, a line each, for the process that ran it.
constexpr char kFiguresOnly[] = "VIMBROLA_BENCH_FIGURES_ONLY";

void printFigures(const std::vector<Figure>& figures) {
    std::printf("\n%-16s %9s %9s   %-24s %9s %9s   %10s %7s  %s\n", "figure", "cold ms", "ms", "baseline", "cold ms",
                "ms", "cold ratio", "ratio", "target");
    for (const Figure& f : figures)
        std::printf("%-16s %9.1f %9.1f   %-24s %9.1f %9.1f   %9.2fx %6.2fx  %s\n", f.name, f.cold, f.ours,
                    f.baselineName, f.baselineCold, f.baseline, f.cold / f.baselineCold, f.ours / f.baseline, f.target);
}

// Runs this program `processes` times with `arguments` and gives each column's median.
std::vector<Figure> medianOfProcesses(const char* program, const QStringList& arguments, int processes) {
    std::vector<std::vector<std::vector<double>>> columns;  // [figure][column][process]
    std::vector<Figure> figures;
    for (int run = 0; run < processes; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kFiguresOnly, "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QString::fromLocal8Bit(program), arguments);
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            throw std::runtime_error("a run of the benchmark failed");
        const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        std::size_t index = 0;
        for (const QString& line : lines) {
            const QStringList values = line.split(' ');
            if (values.size() != 5 || values[0] != QStringLiteral("figure")) continue;
            if (columns.size() <= index) columns.resize(index + 1, std::vector<std::vector<double>>(4));
            for (int column = 0; column < 4; ++column)
                columns[index][column].push_back(values[column + 1].toLongLong() / 1000.0);
            ++index;
        }
        if (figures.empty()) figures.resize(index);
        if (index != figures.size()) throw std::runtime_error("a run of the benchmark gave other figures");
    }
    for (std::size_t index = 0; index < figures.size(); ++index) {
        figures[index].cold = bench::median(columns[index][0]);
        figures[index].ours = bench::median(columns[index][1]);
        figures[index].baselineCold = bench::median(columns[index][2]);
        figures[index].baseline = bench::median(columns[index][3]);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) try {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    controls::TApplication application(qtArgc, argv);
    const std::filesystem::path parent =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int rounds = std::max(argc > 2 ? std::atoi(argv[2]) : 6, 2);
    const int processes = std::max(argc > 3 ? std::atoi(argv[3]) : 1, 1);
    const bench::ScratchDirectory scratch(parent, "bench-picture-file");
    const std::string& directory = scratch.path();

    const std::string cataloguePath = directory + "/Immagini.cds";
    const std::string baselineCataloguePath = directory + "/baseline.cds";
    const std::string picturePath = directory + "/photo.bmp";
    const std::string savedPath = directory + "/saved.bmp";
    const std::string baselineSavedPath = directory + "/baseline-saved.bmp";
    const std::vector<std::uint8_t> picture =
        makeBmp(bench::scaled(4000, 64), bench::scaled(3000, 48),
                [](int x, int y) { return static_cast<std::uint32_t>((x * 7) ^ (y * 13)) & 0xFFFFFF; });
    writeWhole(picturePath, picture);
    std::printf("picture %s: 4000 x 3000 x 24, %zu bytes; %d rounds\n", picturePath.c_str(), picture.size(), rounds);

    std::vector<double> loadPost, loadCommand, catalogueSave, save, baselineSave, readFloor;
    // Memory that the read of the floor finds present, as the pixel store that the load reuses is.
    std::vector<std::uint8_t> readInto(picture.size(), 1);
    const std::size_t freshSize =
        (picture.size() + base::mapped::kLargePage - 1) / base::mapped::kLargePage * base::mapped::kLargePage;
    for (int round = 0; round < rounds; ++round) {
        writeWhole(cataloguePath, {});
        TForm1 form(nullptr, TForm1::Seams{cataloguePath, std::nullopt});
        const controls::TFileDialog::Answerer answers(
            [&](const controls::TFileDialog& dialog) -> std::optional<QString> {
                return QString::fromStdString(dialog.kind() == controls::TFileDialog::Kind::Open ? picturePath
                                                                                                 : savedPath);
            });
        double command = 0;
        loadPost.push_back(millisecondsOf([&] {
            form.ClientDataSet1.insert();
            command = millisecondsOf([&] { form.Button1Click(form.Button1); });
            form.ClientDataSet1.post();
            // The window saves in the background: the figure ends when the file is written.
            while (form.saving()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }));
        loadCommand.push_back(command);
        check(std::filesystem::file_size(cataloguePath) > picture.size(), "the post did not save the picture");

        // The window holds its catalogue: the same table goes to a file of its own beside it.
        writeWhole(baselineCataloguePath, {});
        catalogueSave.push_back(
            millisecondsOf([&] { catalogue::saveCatalogue(form.ClientDataSet1, baselineCataloguePath); }));

        // The view holds the picture as stored; the save replaces the file the previous round wrote.
        writeWhole(savedPath, {1, 2, 3});
        save.push_back(millisecondsOf([&] { form.Button2Click(form.Button2); }));
        check(std::filesystem::file_size(savedPath) == picture.size(), "the save wrote something else");
        if (round == 0 && base::mapped::available()) {
            std::uint8_t* fresh = nullptr;
            readFloor.push_back(millisecondsOf([&] {
                fresh = base::mapped::map(freshSize, true);
                check(fresh != nullptr, "map");
                readWhole(picturePath, fresh, picture.size());
            }));
            base::mapped::unmap(fresh, freshSize);
        } else {
            readFloor.push_back(millisecondsOf([&] { readWhole(picturePath, readInto.data(), readInto.size()); }));
        }
        const std::vector<std::uint8_t> bytes = picture;
        writeWhole(baselineSavedPath, {1, 2, 3});
        baselineSave.push_back(millisecondsOf([&] { minimalSafeWrite(directory, baselineSavedPath, bytes); }));
    }

    const auto steady = [](const std::vector<double>& values) {
        return bench::median(std::vector<double>(values.begin() + 1, values.end()));
    };
    std::vector<Figure> figures = {
        {"load + post", loadPost[0], steady(loadPost), "catalogue save alone", catalogueSave[0], steady(catalogueSave),
         "at most 1.20x"},
        {"  of it: command", loadCommand[0], steady(loadCommand), "catalogue save alone", catalogueSave[0],
         steady(catalogueSave), "(its share of the 20 %)"},
        {"  floor", readFloor[0] + catalogueSave[0], steady(readFloor) + steady(catalogueSave), "catalogue save alone",
         catalogueSave[0], steady(catalogueSave), "(read of the file + save alone)"},
        {"load + post", loadPost[0], steady(loadPost), "floor", readFloor[0] + catalogueSave[0],
         steady(readFloor) + steady(catalogueSave), "(what it pays beyond the floor)"},
        {"Salva su disco", save[0], steady(save), "write, fsync, rename", baselineSave[0], steady(baselineSave),
         "at most 1.20x"},
    };
    if (qEnvironmentVariableIsSet(kFiguresOnly)) {
        // In microseconds, whole: no decimal separator of the locale in between.
        const auto us = [](double ms) { return std::llround(ms * 1000); };
        for (const Figure& f : figures)
            std::printf("figure %lld %lld %lld %lld\n", us(f.cold), us(f.ours), us(f.baselineCold), us(f.baseline));
        return 0;
    }
    printFigures(figures);
    if (processes > 1) {
        const QStringList arguments{QString::fromStdString(parent.string()), QString::number(rounds)};
        const std::vector<Figure> medians = medianOfProcesses(argv[0], arguments, processes);
        if (medians.size() != figures.size()) throw std::runtime_error("a run of the benchmark gave other figures");
        for (std::size_t i = 0; i < figures.size(); ++i) {
            figures[i].cold = medians[i].cold;
            figures[i].ours = medians[i].ours;
            figures[i].baselineCold = medians[i].baselineCold;
            figures[i].baseline = medians[i].baseline;
        }
        std::printf("\nThe medians of %d more processes, each figure's cold the first round of a fresh one:\n",
                    processes);
        printFigures(figures);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_gui_picture_file: %s\n", error.what());
    return 1;
}
