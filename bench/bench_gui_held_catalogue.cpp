// The window on catalogues bigger than memory, each figure against a baseline measured in the same run:
//   memory   resident set after the window started on an 8 GiB catalogue of 32 MiB pictures, and after
//            paging through every record with Page Down, then End and Home: against 64 MiB plus three
//            of its pictures (the growth over the bare application, and the whole process)
//   start    the same catalogue, from the window's creation to its first complete painting, against the
//            same with a 1 MiB catalogue; warm, and cold (page cache dropped before each start)
//   move     Down onto a 36 MB record until the picture view has painted it, against pread() of its
//            bytes into fresh memory; warm and cold
//   post     one new 36 MB picture posted into 1 GiB of 36 MB pictures until the file is on disk
//            (the window's saving() false), on this disk, then on XFS and on btrfs on a loop device
//            (as root; skipped where refused), against:
//            - cp of the file as the post left it + fsync of the copy + rename + fsync of the folder.
//              Where the file system shares extents cp shares all of them and writes nothing;
//              elsewhere it writes and syncs every byte, as the save does;
//            - the same with cp --reflink=never (XFS, btrfs): every byte written and synced;
//            - the save's own work by other means: cp --reflink=auto of the file as it was before the
//              post, then the bytes that the post changed written into the copy (the first 4 KiB,
//              where the header lies, and the new record after the old end), fsync, rename and
//              fsync of the folder; the copy is checked byte for byte against the saved file once.
//              It shares what the save shares and writes and syncs what the save writes;
//            - the save of the same records from memory, as it was before the held file;
//            and the same post made again right after the save of a delete has ended (the file that
//            the delete replaced may still be closing), against the post above.
//   delete   every record of a 4 GiB catalogue (120 of 36 MB) deleted one by one: the window's slowest
//            answer after a delete (until the grid and the view have painted) against the median
// Usage: bench_gui_held_catalogue [directory] [repetitions, 3 by default] [figures: any of memory (with
// start), move, post, delete, comma-separated; all by default]. The directory (default: the system's
// temporary directory) holds every file of the run, removed at its end. The 8 GiB and 4 GiB
// catalogues are sparse but for the pictures painted at the start; the 1 GiB one is real. Cold means
// after "echo 3 > /proc/sys/vm/drop_caches" where permitted, else the files' own pages dropped
// (posix_fadvise), as the output says. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FigureTable.h"
#include "GuiTiming.h"
#include "HeldCatalogueFile.h"
#include "ProcessStatus.h"
#include "ScratchDirectory.h"
#include "SmokeRun.h"
#include "Unit1.h"
#include "catalogue/CatalogueFields.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TClientDataSet.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"
#include "files/FileSystem.h"

namespace {

using bench::check;
using bench::median;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Drops the page cache: the whole system's where permitted, else the pages of `paths`.
bool systemCacheDropped = false;
void dropCaches(const std::vector<std::string>& paths) {
    ::sync();
    if (!bench::smokeRun()) {
        std::ofstream control("/proc/sys/vm/drop_caches");
        control << "3\n";
        control.flush();
        if (control) {
            systemCacheDropped = true;
            return;
        }
    }
    for (const std::string& path : paths) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        check(file >= 0, "open");
        check(::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED) == 0, "posix_fadvise");
        ::close(file);
    }
}

void syncDirectory(const std::string& directory) {
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(folder >= 0, "open directory");
    check(::fsync(folder) == 0, "fsync directory");
    ::close(folder);
}

// Notes which objects have been painted since the last clear().
class PaintWatcher : public QObject {
public:
    PaintWatcher() { qApp->installEventFilter(this); }
    ~PaintWatcher() override { qApp->removeEventFilter(this); }

    void clear() { painted_.clear(); }
    // Runs the event loop until every one of `objects` has painted.
    void waitFor(const std::vector<QObject*>& objects) {
        const Clock::time_point start = Clock::now();
        const auto done = [&] {
            return std::all_of(objects.begin(), objects.end(), [&](QObject* o) { return painted_.count(o) > 0; });
        };
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (secondsSince(start) > 120) throw std::runtime_error("the window did not paint");
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted_.insert(watched);
        return QObject::eventFilter(watched, event);
    }

private:
    std::set<QObject*> painted_;
};

// Every event the window has queued so far, run.
void settle() {
    bool ran = false;
    QMetaObject::invokeMethod(
        qApp, [&] { ran = true; }, Qt::QueuedConnection);
    while (!ran) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void waitForSaves(TForm1& form) {
    while (form.saving()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    settle();
}

std::vector<QObject*> paintedAtStart(TForm1& form) { return {&form, form.DBGrid1->viewport(), form.DBImage1}; }

// Creation of the window on `path` until its first complete painting; the window is kept in `keep`.
double startWindow(const std::string& path, std::unique_ptr<TForm1>* keep = nullptr) {
    PaintWatcher watcher;
    const Clock::time_point start = Clock::now();
    auto form = std::make_unique<TForm1>(nullptr, TForm1::Seams{path, std::nullopt});
    form->show();
    watcher.waitFor(paintedAtStart(*form));
    const double elapsed = secondsSince(start);
    if (!form->ClientDataSet1.active()) throw std::runtime_error("the window did not load " + path);
    if (keep != nullptr) *keep = std::move(form);
    return elapsed;
}

// One key to the grid, until what it changed has painted.
void pressInGrid(TForm1& form, PaintWatcher& watcher, Qt::Key key) {
    const int before = form.ClientDataSet1.recNo();
    watcher.clear();
    bench::press(*form.DBGrid1, key);
    if (form.ClientDataSet1.recNo() != before) watcher.waitFor({form.DBImage1});
    settle();
}

std::vector<bench::Figure> figures;

void printTimes(const char* what, const std::vector<double>& seconds) { bench::printTimes(what, seconds, 1); }

const int kPhotoWidth = bench::scaled(4000, 40);
const int kPhotoHeight = bench::scaled(3000, 30);

// The memory and start-up figures, on a catalogue of `records` pictures of 32 MiB.
void startFigures(const std::string& directory, int repetitions) {
    const int width = bench::scaled(4096, 40);
    const int height = bench::scaled(2731, 30);
    const int records = bench::scaled(256, 40);
    const std::string big = directory + "/big.cds";
    const std::string small = directory + "/small.cds";
    // The pictures that the first painting reads are real: the view's and the grid's visible rows'.
    bench::writeCatalogue(big, records, width, height, 24);
    bench::writeCatalogue(small, 1, 512, 680, 1);
    const double pictureMiB = static_cast<double>(bench::bitmapPixelBytes(width, height) + 54) / (1 << 20);
    std::printf("catalogues of %.0f MiB (%d pictures of %.1f MiB) and %.2f MiB\n",
                static_cast<double>(std::filesystem::file_size(big)) / (1 << 20), records, pictureMiB,
                static_cast<double>(std::filesystem::file_size(small)) / (1 << 20));

    // Memory first, before any other window has left memory behind in the allocator.
    {
        const double before = bench::statusMiB("VmRSS:");
        std::unique_ptr<TForm1> form;
        const double first = startWindow(big, &form);
        const double opened = bench::statusMiB("VmRSS:");
        PaintWatcher watcher;
        form->DBGrid1->setFocus();
        int presses = 0;
        for (int last = -1; form->ClientDataSet1.recNo() != last; ++presses) {
            last = form->ClientDataSet1.recNo();
            pressInGrid(*form, watcher, Qt::Key_PageDown);
        }
        pressInGrid(*form, watcher, Qt::Key_End);
        pressInGrid(*form, watcher, Qt::Key_Home);
        const double paged = bench::statusMiB("VmRSS:");
        const double bound = 64 + 3 * pictureMiB;
        std::printf(
            "first start %.0f ms; resident %.1f MiB before the window, %.1f after its start, %.1f after %d "
            "Page Down, End and Home\n",
            first * 1e3, before, opened, paged, presses);
        figures.push_back(
            {"resident growth after the start", opened - before, "64 MiB + 3 pictures", bound, "MiB", "<= 1x"});
        figures.push_back(
            {"resident growth after paging", paged - before, "64 MiB + 3 pictures", bound, "MiB", "<= 1x"});
        figures.push_back({"resident, whole process, paged", paged, "64 MiB + 3 pictures", bound, "MiB", ""});
    }

    // Start to first painting, warm: each file read once before, the two alternating. Beside them, the
    // read of as many bytes as the first picture has into fresh memory, which the view cannot do without.
    const auto pictureRead = [&] {
        const std::size_t size = bench::bitmapPixelBytes(width, height) + 54;
        const Clock::time_point start = Clock::now();
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
        const int file = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
        check(file >= 0, "open");
        for (std::size_t done = 0; done < size;) {
            const ssize_t count = ::pread(file, buffer.get() + done, size - done, static_cast<off_t>(done));
            check(count > 0, "pread");
            done += static_cast<std::size_t>(count);
        }
        ::close(file);
        return secondsSince(start);
    };
    std::vector<double> bigWarm, smallWarm, bigCold, smallCold, firstPicture;
    startWindow(big);
    startWindow(small);
    for (int round = 0; round < repetitions + 2; ++round) {
        if (round % 2) smallWarm.push_back(startWindow(small));
        bigWarm.push_back(startWindow(big));
        if (round % 2 == 0) smallWarm.push_back(startWindow(small));
        firstPicture.push_back(pictureRead());
    }
    for (int round = 0; round < repetitions; ++round) {
        dropCaches({big, small});
        bigCold.push_back(startWindow(big));
        dropCaches({big, small});
        smallCold.push_back(startWindow(small));
    }
    std::printf("the cold starts dropped %s\n",
                systemCacheDropped ? "the whole page cache (drop_caches)" : "the files' own pages (posix_fadvise)");
    printTimes("start, 8 GiB, warm", bigWarm);
    printTimes("start, 1 MiB, warm", smallWarm);
    printTimes("read of a picture's bytes into fresh memory, warm", firstPicture);
    printTimes("start, 8 GiB, cold", bigCold);
    printTimes("start, 1 MiB, cold", smallCold);
    figures.push_back({"start to first paint, 8 GiB, warm", median(bigWarm) * 1e3, "the same, 1 MiB, warm",
                       median(smallWarm) * 1e3, "ms", "<= 1.5x"});
    figures.push_back({"start to first paint, 8 GiB, warm", median(bigWarm) * 1e3, "1 MiB + read of its first picture",
                       (median(smallWarm) + median(firstPicture)) * 1e3, "ms", ""});
    figures.push_back({"start to first paint, 8 GiB, cold", median(bigCold) * 1e3, "the same, 1 MiB, cold",
                       median(smallCold) * 1e3, "ms", ""});
    std::filesystem::remove(big);
    std::filesystem::remove(small);
}

// Moving onto a record of 36 MB until the view has painted it, against reading its bytes.
void moveFigures(const std::string& catalogue, int repetitions) {
    std::unique_ptr<TForm1> form;
    startWindow(catalogue, &form);
    PaintWatcher watcher;
    form->DBGrid1->setFocus();
    const std::uint64_t size = form->ClientDataSet1Image.size();
    const auto freshRead = [&](std::uint64_t offset) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
        const int file = ::open(catalogue.c_str(), O_RDONLY | O_CLOEXEC);
        check(file >= 0, "open");
        for (std::uint64_t done = 0; done < size;) {
            const ssize_t count = ::pread(file, buffer.get() + done, size - done, static_cast<off_t>(offset + done));
            check(count > 0, "pread");
            done += static_cast<std::uint64_t>(count);
        }
        ::close(file);
        return secondsSince(start);
    };
    const int records = form->ClientDataSet1.recordCount();
    std::vector<double> warm, warmRead, cold, coldRead;
    const auto move = [&] {
        if (form->ClientDataSet1.recNo() == records) pressInGrid(*form, watcher, Qt::Key_Home);
        const Clock::time_point start = Clock::now();
        pressInGrid(*form, watcher, Qt::Key_Down);
        return secondsSince(start);
    };
    // The records' pictures lie one after another: the baseline reads one of them, at the same place.
    const std::uint64_t recordBytes = std::filesystem::file_size(catalogue) / static_cast<std::uint64_t>(records);
    const int rounds = std::max(repetitions * 2, 2);
    for (int round = 0; round < rounds; ++round) {
        warm.push_back(move());
        warmRead.push_back(freshRead(recordBytes * static_cast<std::uint64_t>(form->ClientDataSet1.recNo() - 1)));
    }
    for (int round = 0; round < rounds; ++round) {
        dropCaches({catalogue});
        cold.push_back(move());
        dropCaches({catalogue});
        coldRead.push_back(freshRead(recordBytes * static_cast<std::uint64_t>(form->ClientDataSet1.recNo() - 1)));
    }
    printTimes("Down onto a 36 MB record until painted, warm", warm);
    printTimes("pread of 36 MB into fresh memory, warm", warmRead);
    printTimes("Down onto a 36 MB record until painted, cold", cold);
    printTimes("pread of 36 MB into fresh memory, cold", coldRead);
    figures.push_back({"move to a 36 MB record, warm", median(warm) * 1e3, "pread into fresh memory, warm",
                       median(warmRead) * 1e3, "ms", "<= 1.5x"});
    figures.push_back({"move to a 36 MB record, cold", median(cold) * 1e3, "pread into fresh memory, cold",
                       median(coldRead) * 1e3, "ms", ""});
}

// A post of a new 36 MB picture until the file is on disk, against cp of the file saved + fsync + rename,
// and against the save of the same records from memory; in `directory`, whose file system `where` names.
void postFigures(const std::string& directory, const std::string& where, int repetitions, bool withoutSharing) {
    const std::string path = directory + "/Immagini.cds";
    const int records = bench::scaled(30, 3);
    bench::writeCatalogue(path, records, kPhotoWidth, kPhotoHeight, records);
    const bench::Bytes posted = bench::bitmap(kPhotoWidth, kPhotoHeight, 7);
    std::printf("%s: a catalogue of %.0f MiB, %d posts of %.1f MB\n", where.c_str(),
                static_cast<double>(std::filesystem::file_size(path)) / (1 << 20), repetitions,
                static_cast<double>(posted.size()) / 1e6);
    const auto copyOfFile = [&](const std::string& options) {
        const std::string copy = directory + "/copy.cds";
        const Clock::time_point start = Clock::now();
        check(std::system(("cp " + options + " '" + path + "' '" + copy + "'").c_str()) == 0, "cp");
        const int file = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        check(file >= 0 && ::fsync(file) == 0, "fsync");
        ::close(file);
        check(::rename(copy.c_str(), (directory + "/moved.cds").c_str()) == 0, "rename");
        syncDirectory(directory);
        const double elapsed = secondsSince(start);
        std::filesystem::remove(directory + "/moved.cds");
        return elapsed;
    };

    // The catalogue as it was before the post, copied beforehand; the baseline copies it again and
    // writes what the post changed, read from the saved file beforehand as well.
    const std::string before = directory + "/before.cds";
    const auto readAt = [](const std::string& file, std::uint64_t offset, std::uint64_t size) {
        bench::Bytes bytes(static_cast<std::size_t>(size));
        const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        check(descriptor >= 0, "open");
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t count =
                ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            check(count > 0, "pread");
            done += static_cast<std::size_t>(count);
        }
        ::close(descriptor);
        return bytes;
    };
    const auto writeAt = [](int descriptor, const bench::Bytes& bytes, std::uint64_t offset) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t count =
                ::pwrite(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            check(count > 0, "pwrite");
            done += static_cast<std::size_t>(count);
        }
    };
    const auto sameContent = [&](const std::string& one, const std::string& other) {
        const std::uint64_t size = std::filesystem::file_size(one);
        if (std::filesystem::file_size(other) != size) return false;
        constexpr std::uint64_t kPiece = 8 << 20;
        for (std::uint64_t offset = 0; offset < size; offset += kPiece) {
            const std::uint64_t length = std::min(kPiece, size - offset);
            if (readAt(one, offset, length) != readAt(other, offset, length)) return false;
        }
        return true;
    };
    const auto copyWithChanges = [&](std::uint64_t sizeBefore, bool compare) {
        const std::uint64_t sizeAfter = std::filesystem::file_size(path);
        check(sizeAfter > sizeBefore, "the post made the file longer");
        const bench::Bytes head = readAt(path, 0, std::min<std::uint64_t>(4096, sizeBefore));
        const bench::Bytes added = readAt(path, sizeBefore, sizeAfter - sizeBefore);
        const std::string copy = directory + "/copy.cds";
        const std::string moved = directory + "/moved.cds";
        const Clock::time_point start = Clock::now();
        check(std::system(("cp --reflink=auto '" + before + "' '" + copy + "'").c_str()) == 0, "cp");
        const int file = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
        check(file >= 0, "open");
        writeAt(file, head, 0);
        writeAt(file, added, sizeBefore);
        check(::fsync(file) == 0, "fsync");
        ::close(file);
        check(::rename(copy.c_str(), moved.c_str()) == 0, "rename");
        syncDirectory(directory);
        const double elapsed = secondsSince(start);
        if (compare) check(sameContent(moved, path), "the copy with the changes is the saved file");
        std::filesystem::remove(moved);
        return elapsed;
    };

    std::vector<double> ours, atOnce, posting, copied, unshared, changed, memory;
    std::unique_ptr<TForm1> form;
    startWindow(path, &form);
    for (int round = 0; round < repetitions; ++round) {
        check(std::system(("cp --reflink=auto '" + path + "' '" + before + "'").c_str()) == 0, "cp");
        ::sync();
        const std::uint64_t sizeBefore = std::filesystem::file_size(path);
        const auto postPicture = [&] {
            form->ClientDataSet1.append();
            form->ClientDataSet1Image.setBytes(posted);
            form->ClientDataSet1Name.setAsString("/home/user/pictures/posted.bmp");
            form->ClientDataSet1Size.setAsLargeInt(static_cast<std::int64_t>(posted.size()));
            settle();
            const Clock::time_point start = Clock::now();
            form->ClientDataSet1.post();
            posting.push_back(secondsSince(start));
            waitForSaves(*form);
            return secondsSince(start);
        };
        ours.push_back(postPicture());
        // The baselines copy the file as the save left it, the new picture in it.
        copied.push_back(copyOfFile(""));
        if (withoutSharing) unshared.push_back(copyOfFile("--reflink=never"));
        changed.push_back(copyWithChanges(sizeBefore, round == 0));
        std::filesystem::remove(before);

        // The save of the same records from memory, as it was before the held file.
        {
            catalogue::TClientDataSet table;
            catalogue::CatalogueFields fields(table);
            table.setData(catalogue::readCatalogueFile(path, files::FileSystem::standard()));
            table.open();
            table.last();
            table.deleteRecord();
            table.mergeChangeLog();
            table.append();
            fields.image.setBytes(posted);
            fields.name.setAsString("/home/user/pictures/posted.bmp");
            fields.size.setAsLargeInt(static_cast<std::int64_t>(posted.size()));
            const std::string other = directory + "/memory.cds";
            const Clock::time_point memoryStart = Clock::now();
            table.post();
            (void)catalogue::saveCatalogue(table, other);
            memory.push_back(secondsSince(memoryStart));
            std::filesystem::remove(other);
        }

        // Back to the catalogue as it was; then the same post again at once, while the file that
        // the delete's save replaced may still be closing, and back again for the next round.
        form->ClientDataSet1.last();
        form->ClientDataSet1.deleteRecord();
        waitForSaves(*form);
        atOnce.push_back(postPicture());
        form->ClientDataSet1.last();
        form->ClientDataSet1.deleteRecord();
        waitForSaves(*form);
    }
    form.reset();
    std::filesystem::remove(path);
    printTimes("post until on disk", ours);
    printTimes("the same right after the save of a delete", atOnce);
    printTimes("  of which the post on the window's thread, both", posting);
    printTimes("cp + fsync + rename", copied);
    if (withoutSharing) printTimes("cp --reflink=never + fsync + rename", unshared);
    printTimes("cp of the file before + the changed bytes + fsync + rename", changed);
    printTimes("save from memory", memory);
    figures.push_back({"post 36 MB until on disk, " + where, median(ours) * 1e3, "cp + fsync + rename",
                       median(copied) * 1e3, "ms", "<= 1.1x"});
    if (withoutSharing)
        figures.push_back({"post 36 MB until on disk, " + where, median(ours) * 1e3,
                           "cp --reflink=never + fsync + rename", median(unshared) * 1e3, "ms", ""});
    figures.push_back({"post 36 MB until on disk, " + where, median(ours) * 1e3, "cp before + changed bytes + fsync",
                       median(changed) * 1e3, "ms", "<= 1.1x"});
    figures.push_back({"post right after a save, " + where, median(atOnce) * 1e3, "post until on disk",
                       median(ours) * 1e3, "ms", ""});
    figures.push_back(
        {"post 36 MB until on disk, " + where, median(ours) * 1e3, "save from memory", median(memory) * 1e3, "ms", ""});
}

// A file system of `type` on a loop device over a file in `directory`, mounted while this lives.
class LoopFileSystem {
public:
    LoopFileSystem(const std::string& directory, const std::string& type)
        : image_(directory + "/" + type + ".img"), mountPoint_(directory + "/" + type) {
        std::filesystem::create_directories(mountPoint_);
        { std::ofstream(image_).close(); }
        std::filesystem::resize_file(image_, std::uintmax_t{6} << 30);
        if (!run("mkfs." + type + " -q -f " + quoted(image_))) return;
        if (!run("mount -o loop " + quoted(image_) + " " + quoted(mountPoint_))) return;
        mounted_ = true;
    }
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;
    ~LoopFileSystem() {
        if (mounted_) run("umount " + quoted(mountPoint_));
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
        std::filesystem::remove(mountPoint_, ignored);
    }

    bool mounted() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }

private:
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string image_;
    std::string mountPoint_;
    bool mounted_ = false;
};

// Every record of a catalogue of 120 pictures of 36 MB deleted one by one, each answer timed until
// the grid and the view have painted; each save ends before the next delete.
void deleteFigures(const std::string& directory) {
    const std::string path = directory + "/delete.cds";
    const int records = bench::scaled(120, 4);
    bench::writeCatalogue(path, records, kPhotoWidth, kPhotoHeight, 0);
    std::unique_ptr<TForm1> form;
    startWindow(path, &form);
    PaintWatcher watcher;
    std::vector<double> answers;
    while (form->ClientDataSet1.recordCount() > 0) {
        watcher.clear();
        const Clock::time_point start = Clock::now();
        form->ClientDataSet1.deleteRecord();
        watcher.waitFor({form->DBGrid1->viewport(), form->DBImage1});
        settle();
        answers.push_back(secondsSince(start));
        waitForSaves(*form);
    }
    form.reset();
    std::filesystem::remove(path);
    const auto slowest = std::max_element(answers.begin(), answers.end());
    std::printf("deletes of %d records: slowest answer %.1f ms (delete %td), median %.1f ms, first %.1f ms\n", records,
                *slowest * 1e3, slowest - answers.begin() + 1, median(answers) * 1e3, answers[0] * 1e3);
    figures.push_back({"slowest answer after a delete", *slowest * 1e3, "median answer after a delete",
                       median(answers) * 1e3, "ms", "<= 3x, < 50 ms"});
}

}  // namespace

int main(int argc, char** argv) try {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    controls::TApplication application(qtArgc, argv);
    const std::filesystem::path parent =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int repetitions = bench::scaled(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, 1);
    const std::string chosen = argc > 3 ? argv[3] : "memory,move,post,delete";
    const auto wanted = [&](const std::string& name) {
        return ("," + chosen + ",").find("," + name + ",") != std::string::npos;
    };
    const bench::ScratchDirectory scratch(parent, "bench-held-window");
    const std::string& directory = scratch.path();

    if (wanted("memory") || wanted("start")) startFigures(directory, repetitions);
    if (wanted("move")) {
        const std::string real = directory + "/real.cds";
        const int records = bench::scaled(30, 3);
        bench::writeCatalogue(real, records, kPhotoWidth, kPhotoHeight, records);
        moveFigures(real, repetitions);
        std::filesystem::remove(real);
    }
    if (wanted("post")) postFigures(directory, "this disk", repetitions, false);
    if (wanted("post") && !bench::smokeRun()) {
        for (const char* type : {"xfs", "btrfs"}) {
            const LoopFileSystem loop(directory, type);
            if (loop.mounted())
                postFigures(loop.path(), std::string(type) + " on a loop device", repetitions, true);
            else
                std::printf("%s on a loop device: not mounted (refused here), skipped\n", type);
        }
    }
    if (wanted("delete")) deleteFigures(directory);

    bench::printFigures(figures, 1);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench_gui_held_catalogue: %s\n", error.what());
    return 1;
}
