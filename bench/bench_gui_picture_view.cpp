// The picture view with 4000 x 3000 pictures, in the window, each figure against a baseline measured
// in the same run:
//
//   paste   Paste of a 4000 x 3000 image from the clipboard into the current record, then Post
//           (edit mode with its reload, the paste, the write-back, the post with its reload and the
//           catalogue save), against the catalogue save of the same record alone (saveCatalogue on
//           the window's table, what the after-post handler runs). Target: at most 1.20x. Measured
//           for our own clipboard format (another window of ours) and for a PNG (another program).
//   show    From moving to a record holding a 4000 x 3000 24-bit picture until the view has painted
//           it, against a memcpy of the picture's bytes into fresh memory. Target: within 1.5x. The
//           first move in the process (cold) is reported beside the steady state.
//
// Usage: bench_gui_picture_view [directory] [repetitions]. The directory (default: the system's
// temporary directory) holds the catalogue of the run. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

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

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

double secondsOf(const std::function<void()>& action) {
    const Clock::time_point start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Something like a photograph, shifted by `seed`: gradients with some noise.
picture::Bitmap photograph(int seed) {
    picture::Bitmap bitmap(kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = bitmap.mutableRow(y);
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t noise =
                (static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y + seed) * 40503u) >> 27;
            row[3 * x] = static_cast<std::uint8_t>((x + y + seed) * 255 / (kWidth + kHeight));
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / kHeight + noise);
            row[3 * x + 2] = static_cast<std::uint8_t>(x * 255 / kWidth + noise + seed);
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
    std::printf("%-52s %9.1f ms %9.1f ms %8.2fx  %s\n", what, ours * 1e3, baseline * 1e3, ours / baseline, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    controls::TApplication application(argc, argv);
    try {
        const std::filesystem::path directory = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
        const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
        const std::string path = (directory / "bench_gui_picture_view.cds").string();

        const Bytes shown = picture::writeBitmap(photograph(0));
        std::printf("4000 x 3000 x 24-bit pictures of %zu bytes; catalogue %s; %d repetitions\n", shown.size(),
                    path.c_str(), repetitions);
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
            if (window.DBImage1->picture()->bitmap().width() != kWidth) throw std::runtime_error("picture not shown");
            for (int i = 0; i < repetitions; ++i) {
                moveAndPaint(false);
                settle();
                show.push_back(moveAndPaint(true));
                settle();
                copy.push_back(memcpyIntoFreshMemory(shown));
            }
        }

        // ---- paste then post, against the save alone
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
        {
            TForm1 window(nullptr, TForm1::Seams{path, std::nullopt});
            window.show();
            settle();
            const auto offer = [](const QString& mimeType, const QByteArray& bytes) {
                auto* data = new QMimeData;
                data->setData(mimeType, bytes);
                QGuiApplication::clipboard()->setMimeData(data);
            };
            const auto pasteAndPost = [&] {
                return secondsOf([&] {
                    window.DBImage1->pasteFromClipboard();
                    if (window.ClientDataSet1.state() != catalogue::DataSetState::Edit)
                        throw std::runtime_error("the paste did not enter edit mode");
                    window.ClientDataSet1.post();
                });
            };
            for (int i = 0; i < repetitions; ++i) {
                offer(QStringLiteral("application/x-vimbrola-bmp"), byteArrayOf(i % 2 == 0 ? pasted : shown));
                pasteOurs.push_back(pasteAndPost());
                settle();
                offer(QStringLiteral("image/png"), png);
                pastePng.push_back(pasteAndPost());
                settle();
                save.push_back(secondsOf([&] { catalogue::saveCatalogue(window.ClientDataSet1, path); }));
                settle();
            }
            if (window.ClientDataSet1Image.bytes().size() != shown.size()) throw std::runtime_error("paste not stored");
        }
        // The parts that a paste and its write-back cannot do without, for the breakdown.
        std::vector<double> decode;
        std::vector<double> write;
        for (int i = 0; i < repetitions; ++i) {
            decode.push_back(secondsOf([&] { picture::decodeBitmap(pasted); }));
            const picture::Bitmap bitmap = picture::decodeBitmap(pasted);
            write.push_back(secondsOf([&] { picture::writeBitmap(bitmap); }));
        }
        std::filesystem::remove(path);

        std::printf("\n%-52s %12s %12s %9s\n", "", "ours", "baseline", "ratio");
        printRow("show: first move in the process vs first memcpy", show.front(), copy.front(), "(target <= 1.5x)");
        const double saveAlone = bench::median(save);
        printRow("show: steady state (median) vs memcpy (median)", bench::median({show.begin() + 1, show.end()}),
                 bench::median({copy.begin() + 1, copy.end()}), "(target <= 1.5x)");
        printRow("paste (own format) + post vs save alone (median)", bench::median(pasteOurs), saveAlone,
                 "(target <= 1.20x)");
        printRow("paste (PNG) + post vs save alone (median)", bench::median(pastePng), saveAlone, "(target <= 1.20x)");
        std::printf(
            "\nparts (medians): save %.1f ms, decoding the picture %.1f ms (a paste of our own format and\n"
            "each of the two reloads do one), writing it %.1f ms (the write-back), a memcpy of its bytes\n"
            "into fresh memory %.1f ms\n",
            saveAlone * 1e3, bench::median(decode) * 1e3, bench::median(write) * 1e3, bench::median(copy) * 1e3);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_gui_picture_view: %s\n", error.what());
        return 1;
    }
}
