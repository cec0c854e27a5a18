// The picture view with 4000 x 3000 pictures, in the window, each figure against a baseline measured
// in the same run:
//
//   paste   Paste of an image from the clipboard into the current record, then Post (edit mode with
//           its reload, the paste, the write-back, the post with its reload), timed until the
//           window's background save of the catalogue has ended, against the save of the same table
//           alone (the after-post handler's background save, until it has ended).
//           For our own clipboard format (another window of ours), target: at most 1.20x; for a PNG
//           (another program), against Qt's decode of the same PNG plus the save alone, target: at
//           most 1.20x. The first paste in the process (cold) is reported beside the steady state.
//   memory  The peak of the process's resident memory during the paste of a large PNG (8000 x 8000
//           by default) over what it held before, beside the floor: the decoded image, in whose
//           memory the bitmap is made.
//   show    From moving to a record holding a 24-bit picture until the view has painted it, against
//           a memcpy of the picture's bytes into fresh memory. Target: within 1.5x. The first move in
//           the process (cold) is reported beside the steady state.
//
// Usage: bench_gui_picture_view [directory] [repetitions] [width height]. The directory (default:
// the system's temporary directory) gets a scratch folder for the catalogues of the run. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QBuffer>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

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
#include <vector>

#include "GuiTiming.h"
#include "ProcessStatus.h"
#include "ScratchDirectory.h"
#include "Timing.h"
#include "Unit1.h"
#include "catalogue/CatalogueFields.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "controls/TApplication.h"
#include "controls/TDBImage.h"
#include "picture/Bitmap.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

namespace {

using bench::secondsOf;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The size of every picture of the run; a smaller one may be given on the command line.
int pictureWidth = 4000;
int pictureHeight = 3000;

// Something like a photograph, shifted by `seed`: gradients with some noise.
picture::Bitmap photograph(int seed) {
    picture::Bitmap bitmap(pictureWidth, pictureHeight, 24);
    for (int y = 0; y < pictureHeight; ++y) {
        std::uint8_t* row = bitmap.mutableRow(y);
        for (int x = 0; x < pictureWidth; ++x) {
            const std::uint32_t noise =
                (static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y + seed) * 40503u) >> 27;
            row[3 * x] = static_cast<std::uint8_t>((x + y + seed) * 255 / (pictureWidth + pictureHeight));
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / pictureHeight + noise);
            row[3 * x + 2] = static_cast<std::uint8_t>(x * 255 / pictureWidth + noise + seed);
        }
    }
    return bitmap;
}

QImage imageOf(const picture::Bitmap& bitmap) {
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y)
        bitmap.rowToArgb32(y, 0, bitmap.width(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    return image;
}

QByteArray byteArrayOf(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A catalogue with the window's three columns and these pictures, one record each.
void writeCatalogue(const std::string& path, const std::vector<Bytes>& pictures) {
    catalogue::TClientDataSet table{"ClientDataSet1"};
    catalogue::CatalogueFields fields(table);
    auto& [image, name, size] = fields;
    table.setData(catalogue::SharedBytes(catalogue::TClientDataSet::initialPacket()));
    table.open();
    for (std::size_t record = 0; record < pictures.size(); ++record) {
        table.append();
        if (!pictures[record].empty()) image.setBytes(pictures[record]);
        name.setAsString("/pictures/picture" + std::to_string(record) + ".bmp");
        size.setAsInteger(static_cast<std::int32_t>(pictures[record].size()));
        table.post();
    }
    catalogue::saveCatalogue(table, path);
}

// Notes every paint of one widget.
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintWatcher() override { widget_->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* widget_;
};

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What copying the picture's bytes once into fresh memory costs.
double memcpyIntoFreshMemory(const Bytes& bytes) {
    return secondsOf([&] {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        asm volatile("" : : "r"(copy.get()) : "memory");  // the copy must happen
    });
}

void printRow(const char* what, double ours, double baseline, const char* target) {
    std::printf("%-56s %9.1f ms %9.1f ms %8.2fx  %s\n", what, ours * 1e3, baseline * 1e3, ours / baseline, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    controls::TApplication application(qtArgc, argv);
    try {
        const std::filesystem::path parent = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
        const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
        if (argc > 4) {
            pictureWidth = std::max(1, std::atoi(argv[3]));
            pictureHeight = std::max(1, std::atoi(argv[4]));
        }
        const bench::ScratchDirectory scratch(parent, "bench-picture-view");
        const std::string path = scratch.path() + "/Immagini.cds";

        const Bytes shown = picture::writeBitmap(photograph(0));
        std::printf("%d x %d x 24-bit pictures of %zu bytes; catalogue %s; %d repetitions\n", pictureWidth,
                    pictureHeight, shown.size(), path.c_str(), repetitions);
        // No picture in the first record, so that the first move to the second is the process's first
        // decode of a large picture.
        writeCatalogue(path, {Bytes(), shown});

        // ---- show: moving to the record until the view has painted its picture
        std::vector<double> show;
        std::vector<double> copy;
        {
            TForm1 window(nullptr, TForm1::Seams{path, std::nullopt});
            window.show();
            settle();
            const auto moveAndPaint = [&](bool forward) {
                PaintWatcher watcher(window.DBImage1);
                return secondsOf([&] {
                    if (forward) {
                        window.ClientDataSet1.next();
                    } else {
                        window.ClientDataSet1.prior();
                    }
                    while (!watcher.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                });
            };
            copy.push_back(memcpyIntoFreshMemory(shown));  // the baseline's first use in this process
            show.push_back(moveAndPaint(true));
            if (window.DBImage1->picture()->bitmap().width() != pictureWidth)
                throw std::runtime_error("picture not shown");
            for (int i = 0; i < repetitions; ++i) {
                moveAndPaint(false);
                settle();
                show.push_back(moveAndPaint(true));
                settle();
                copy.push_back(memcpyIntoFreshMemory(shown));
            }
        }

        // ---- paste then post until the save has ended, against the save alone
        const Bytes pasted = picture::writeBitmap(photograph(1));
        writeCatalogue(path, {shown});
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            imageOf(photograph(2)).save(&buffer, "PNG", 100);  // fastest compression
        }
        std::printf("PNG on the clipboard: %lld bytes\n", static_cast<long long>(png.size()));

        std::vector<double> pasteOurs;
        std::vector<double> pastePng;
        std::vector<double> save;
        std::vector<double> qtPng;
        {
            TForm1 window(nullptr, TForm1::Seams{path, std::nullopt});
            window.show();
            settle();
            const auto offer = [](const QString& mimeType, const QByteArray& bytes) {
                auto* data = new QMimeData;
                data->setData(mimeType, bytes);
                QGuiApplication::clipboard()->setMimeData(data);
            };
            // The window's thread's share of our own format's paste and post: until the paste returns,
            // and until the post returns (the background save then runs on its own).
            std::vector<double> pasteReturned;
            std::vector<double> postReturned;
            const auto pasteAndPost = [&](bool ownFormat) {
                const Clock::time_point start = Clock::now();
                window.DBImage1->pasteFromClipboard();
                const Clock::time_point pasted = Clock::now();
                if (window.ClientDataSet1.state() != catalogue::DataSetState::Edit)
                    throw std::runtime_error("the paste did not enter edit mode");
                window.ClientDataSet1.post();
                const Clock::time_point posted = Clock::now();
                // The window saves in the background: the figure ends when the file is written.
                while (window.saving()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                if (ownFormat) {
                    pasteReturned.push_back(std::chrono::duration<double>(pasted - start).count());
                    postReturned.push_back(std::chrono::duration<double>(posted - pasted).count());
                }
                return std::chrono::duration<double>(Clock::now() - start).count();
            };
            // What the after-post handler runs, through the window's own background save of the same
            // table into the same file, without the paste and the post.
            const auto saveAlone = [&] {
                return secondsOf([&] {
                    window.ClientDataSet1AfterPost(window.ClientDataSet1);
                    while (window.saving()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                });
            };
            for (int i = 0; i < repetitions; ++i) {
                offer(QStringLiteral("application/x-vimbrola-bmp"), byteArrayOf(i % 2 == 0 ? pasted : shown));
                pasteOurs.push_back(pasteAndPost(true));
                settle();
                save.push_back(saveAlone());
                offer(QStringLiteral("image/png"), png);
                pastePng.push_back(pasteAndPost(false));
                settle();
                qtPng.push_back(secondsOf([&] {
                    QImage image;
                    if (!image.loadFromData(png, "PNG")) throw std::runtime_error("Qt cannot read the PNG");
                }));
            }
            if (window.ClientDataSet1Image.bytes().size() != shown.size()) throw std::runtime_error("paste not stored");
            std::printf(
                "paste (own format) on the window's thread, steady medians: the paste %.2f ms, the post %.2f ms\n",
                bench::median({pasteReturned.begin() + (pasteReturned.size() > 1), pasteReturned.end()}) * 1e3,
                bench::median({postReturned.begin() + (postReturned.size() > 1), postReturned.end()}) * 1e3);
        }
        // ---- the memory that a paste of a large PNG takes at its peak, over what the process held
        // before it: the floor is the decoded image alone, which the bitmap's own memory holds.
        const int largeWidth = pictureWidth * 2;
        const int largeHeight = pictureHeight * 8 / 3;
        QByteArray largePng;
        {
            QImage image(largeWidth, largeHeight, QImage::Format_RGB32);
            for (int y = 0; y < largeHeight; ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < largeWidth; ++x)
                    row[x] = qRgb(x * 255 / largeWidth, y * 255 / largeHeight, (x ^ y) & 0xFF);
            }
            QBuffer buffer(&largePng);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG", 100);
        }
        long peakOver = -1;
        long before = -1;
        {
            TForm1 window(nullptr, TForm1::Seams{path, std::nullopt});
            window.show();
            settle();
            auto* data = new QMimeData;
            data->setData(QStringLiteral("image/png"), largePng);
            QGuiApplication::clipboard()->setMimeData(data);
            settle();
            before = static_cast<long>(bench::procField("/proc/self/status", "VmRSS:"));
            if (bench::resetPeakResident()) {
                window.DBImage1->pasteFromClipboard();
                peakOver = static_cast<long>(bench::procField("/proc/self/status", "VmHWM:")) - before;
            }
            if (window.DBImage1->picture()->bitmap().width() != largeWidth)
                throw std::runtime_error("large paste failed");
            window.ClientDataSet1.cancel();
        }

        // The parts that a paste and its write-back cannot do without, for the breakdown.
        std::vector<double> decode;
        for (int i = 0; i < repetitions; ++i) decode.push_back(secondsOf([&] { picture::decodeBitmap(pasted); }));

        const auto steady = [](const std::vector<double>& values) {
            return values.size() > 1 ? bench::median({values.begin() + 1, values.end()}) : values.front();
        };
        std::printf("\n%-56s %12s %12s %9s\n", "", "ours", "baseline", "ratio");
        printRow("show: first move in the process vs first memcpy", show.front(), copy.front(), "(target <= 1.5x)");
        printRow("show: steady state (median) vs memcpy (median)", steady(show), steady(copy), "(target <= 1.5x)");
        printRow("paste (own format) + post + save: first vs first save", pasteOurs.front(), save.front(),
                 "(target <= 1.20x)");
        printRow("paste (own format) + post + save vs save alone", steady(pasteOurs), steady(save),
                 "(target <= 1.20x)");
        printRow("paste (PNG) + post + save: first vs first Qt + save", pastePng.front(), qtPng.front() + save.front(),
                 "(target <= 1.20x)");
        printRow("paste (PNG) + post + save vs Qt's PNG decode + save", steady(pastePng), steady(qtPng) + steady(save),
                 "(target <= 1.20x)");
        std::printf(
            "\nparts (steady medians): save alone %.1f ms, Qt's decode of the PNG %.1f ms, decoding the\n"
            "picture from our clipboard format %.1f ms, a memcpy of its bytes into fresh memory %.1f ms\n\n",
            steady(save) * 1e3, steady(qtPng) * 1e3, steady(decode) * 1e3, steady(copy) * 1e3);
        const double decodedImage = static_cast<double>(largeWidth) * largeHeight * 4 / 1e6;
        if (peakOver >= 0) {
            std::printf(
                "paste of a %d x %d PNG: peak %.0f MB over the %.0f MB before it; the floor is the decoded image, "
                "%.0f MB (the 24-bit bitmap, %.0f MB, lives in its memory)\n\n",
                largeWidth, largeHeight, peakOver / 1e3, before / 1e3, decodedImage,
                static_cast<double>((largeWidth * 3 + 3) / 4 * 4) * largeHeight / 1e6);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_gui_picture_view: %s\n", error.what());
        return 1;
    }
}
