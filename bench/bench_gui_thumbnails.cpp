// Cost of the grid's thumbnails: a full repaint of 7 visible rows each holding a 4000 x 3000 24-bit
// picture against the same grid with 62 x 15 pictures (the cells' own size), and against a plain
// handler that decodes each visible picture whole on every repaint; then the first repaint after a
// PageDown over 10,000 such records; and the 4000 x 3000 pictures of a catalogue file held as the
// window holds it, read piece by piece. Every case runs the window's own handler,
// DBGrid1DrawColumnCell, on a grid of the window's fonts and width; in memory the records share one
// picture's bytes.
//
//   bench_gui_thumbnails [iterations]      (runs on the offscreen platform unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "GuiTiming.h"
#include "SmokeRun.h"
#include "Unit1.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "picture/BitmapDecoder.h"
#include "picture/Stretch.h"

namespace {

using bench::median;
using bench::microsecondsPerCall;
using bench::press;

using Clock = std::chrono::steady_clock;

constexpr int kVisibleRows = 7;

// Something like a photograph: smooth gradients with some noise, so that nothing is constant.
std::uint32_t photoColour(int x, int y) {
    const auto ux = static_cast<std::uint32_t>(x);
    const auto uy = static_cast<std::uint32_t>(y);
    const std::uint32_t noise = (ux * 2654435761u ^ uy * 40503u) >> 27;
    const std::uint32_t r = (ux / 16 + noise) & 0xFF;
    const std::uint32_t g = (uy / 12 + noise) & 0xFF;
    const std::uint32_t b = ((ux + uy) / 28) & 0xFF;
    return r << 16 | g << 8 | b;
}

// `records` records whose Image fields all hold the same bytes, not copies of them.
struct Catalogue : CatalogueFixture {
    Catalogue(int records, const catalogue::SharedBytes& picture) {
        for (int index = 0; index < records; ++index) {
            table.append();
            table.setFieldValue(image, picture, picture.empty());
            name.setAsString("/home/user/Pictures/holiday/picture-" + std::to_string(index) + ".bmp");
            size.setAsLargeInt(static_cast<std::int64_t>(picture.size()));
            table.post();
        }
        table.mergeChangeLog();
        table.first();
    }
};

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A full repaint of the grid: cells, scroll bars and frame, composed and put on the screen.
void fullRepaint(controls::TDBGrid& grid) {
    grid.viewport()->update();
    grid.repaint();
}

// What a plain handler does: the whole picture decoded on every drawing of its cell, then stretched;
// with `copyFirst`, decoded from a copy of the field's value in fresh memory, as from a memory stream.
template <bool copyFirst>
void decodeWholeHandler(controls::TDBGrid& sender, const controls::TRect& rect, int, controls::TColumn& column,
                        controls::TGridDrawState state) {
    catalogue::TField& imageField = sender.dataSource()->dataSet()->fieldByName("Image");
    const controls::TRect inner{rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1};
    if (column.field() != &imageField) {
        sender.DefaultDrawDataCell(inner, column.field(), state);
        return;
    }
    const catalogue::SharedBytes blob = dynamic_cast<catalogue::TBlobField&>(imageField).value();
    std::vector<std::uint8_t> stream;
    if (copyFirst) stream.assign(blob.bytes().begin(), blob.bytes().end());
    const std::span<const std::uint8_t> bytes = copyFirst ? std::span<const std::uint8_t>(stream) : blob.bytes();
    const picture::Bitmap bitmap = picture::decodeBitmap(bytes);
    QImage thumbnail(inner.Right - inner.Left, inner.Bottom - inner.Top, QImage::Format_RGB32);
    picture::stretchBitmap(bitmap, thumbnail.width(), thumbnail.height(),
                           reinterpret_cast<std::uint32_t*>(thumbnail.bits()), thumbnail.bytesPerLine() / 4);
    if (!bitmap.empty()) sender.canvas().drawImage(QPoint(inner.Left, inner.Top), thumbnail);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    controls::TApplication application(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    // The window, on an empty catalogue of its own, lends its handler.
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("Immagini.cds"));
    QFile(path).open(QIODevice::WriteOnly);
    TForm1 form(nullptr, TForm1::Seams{path.toStdString(), std::nullopt});

    const auto started = Clock::now();
    const catalogue::SharedBytes large(makeBmp(bench::scaled(4000, 64), bench::scaled(3000, 48), photoColour));
    const catalogue::SharedBytes small(makeBmp(62, 15, photoColour));
    std::printf("pictures made in %.0f ms: %zu and %zu bytes\n", microsecondsSince(started) / 1000, large.size(),
                small.size());
    Catalogue largeSeven(kVisibleRows, large);
    Catalogue smallSeven(kVisibleRows, small);
    Catalogue noneSeven(kVisibleRows, catalogue::SharedBytes());
    // The same seven pictures in a file, read as the window reads its catalogue.
    const QString heldPath = directory.filePath(QStringLiteral("Held.cds"));
    (void)catalogue::saveCatalogue(largeSeven.table, heldPath.toStdString());
    CatalogueFixture largeHeld;
    catalogue::loadCatalogue(largeHeld.table, heldPath.toStdString());
    Catalogue largeMany(10000, large);
    Catalogue smallMany(10000, small);

    // The window's grid, as wide as in the window and as high as 7 rows.
    controls::TDBGrid grid;
    grid.setFont(form.DBGrid1->font());
    grid.setTitleFont(form.DBGrid1->titleFont());
    grid.setReadOnly(true);
    const int height = 2 * grid.frameWidth() + grid.titleRowHeight() + 1 + kVisibleRows * (grid.rowHeight() + 1) +
                       grid.rowHeight() / 2;
    grid.resize(531, height);
    const controls::TDBGrid::DrawColumnCellEvent windowHandler =
        [&form](controls::TDBGrid& sender, const controls::TRect& rect, int dataCol, controls::TColumn& column,
                controls::TGridDrawState state) { form.DBGrid1DrawColumnCell(sender, rect, dataCol, column, state); };
    grid.show();
    grid.setFocus();
    QCoreApplication::processEvents();

    const auto show = [&](CatalogueFixture& catalogue, const controls::TDBGrid::DrawColumnCellEvent& handler) {
        grid.OnDrawColumnCell = handler;
        grid.setDataSource(&catalogue.source);
        catalogue.table.first();
        QCoreApplication::processEvents();
    };
    const int reportsBefore = controls::TApplication::reportedErrorCount();

    // Cold: the first repaint of each kind of grid, on pictures never read before; the grid has
    // painted once before, without pictures, so that Qt's own first-use costs are not counted.
    show(noneSeven, windowHandler);
    fullRepaint(grid);
    show(largeSeven, windowHandler);
    auto start = Clock::now();
    fullRepaint(grid);
    const double coldLarge = microsecondsSince(start);
    show(smallSeven, windowHandler);
    start = Clock::now();
    fullRepaint(grid);
    const double coldSmall = microsecondsSince(start);

    const int kRuns = bench::scaled(7, 1);
    std::vector<double> heldRepaint, largeRepaint, smallRepaint, noneRepaint, decodeRepaint, copyDecodeRepaint;
    std::vector<double> largePageDown, smallPageDown;
    const auto repaints = [&](CatalogueFixture& catalogue, const controls::TDBGrid::DrawColumnCellEvent& handler,
                              std::vector<double>& times, int count) {
        show(catalogue, handler);
        for (int warmUp = 0; warmUp < 3; ++warmUp) fullRepaint(grid);
        times.push_back(microsecondsPerCall(count, [&] { fullRepaint(grid); }));
    };
    // A PageDown shows 7 records that the grid has not shown before; timed with the repaint it causes.
    const auto pageDowns = [&](Catalogue& catalogue, std::vector<double>& times) {
        show(catalogue, windowHandler);
        fullRepaint(grid);
        times.push_back(microsecondsPerCall(iterations, [&] {
            catalogue::TClientDataSet& table = catalogue.table;
            if (table.currentRow() + 2 * grid.visibleRowCount() >= table.rowCount()) table.first();
            press(grid, Qt::Key_PageDown);
            fullRepaint(grid);
        }));
    };
    double coldPageDown = 0;
    for (int run = 0; run < kRuns; ++run) {
        repaints(largeSeven, windowHandler, largeRepaint, iterations);
        repaints(largeHeld, windowHandler, heldRepaint, iterations);
        repaints(smallSeven, windowHandler, smallRepaint, iterations);
        repaints(noneSeven, windowHandler, noneRepaint, iterations);
        repaints(largeSeven, decodeWholeHandler<false>, decodeRepaint, std::max(1, iterations / 100));
        repaints(largeSeven, decodeWholeHandler<true>, copyDecodeRepaint, std::max(1, iterations / 100));
        if (run == 0) {
            show(largeMany, windowHandler);
            fullRepaint(grid);
            start = Clock::now();
            press(grid, Qt::Key_PageDown);
            fullRepaint(grid);
            coldPageDown = microsecondsSince(start);
        }
        pageDowns(largeMany, largePageDown);
        pageDowns(smallMany, smallPageDown);
    }
    grid.setDataSource(nullptr);
    if (controls::TApplication::reportedErrorCount() != reportsBefore) {
        std::fprintf(stderr, "a repaint failed\n");
        return 1;
    }

    const double large7 = median(largeRepaint);
    const double held7 = median(heldRepaint);
    const double small7 = median(smallRepaint);
    const double none7 = median(noneRepaint);
    const double decode7 = median(decodeRepaint);
    const double copyDecode7 = median(copyDecodeRepaint);
    const double largePage = median(largePageDown);
    const double smallPage = median(smallPageDown);
    std::printf("grid %dx%d, %d visible rows, Image cells %dx%d; median of %d runs of %d iterations\n", grid.width(),
                grid.height(), grid.visibleRowCount(), grid.columns()[0]->width() - 2, grid.rowHeight() - 2, kRuns,
                iterations);
    std::printf("%-58s %10s %10s\n", "", "first", "steady");
    std::printf("%-58s %8.1f us %8.1f us\n", "full repaint, 7 rows of 4000 x 3000 pictures", coldLarge, large7);
    std::printf("%-58s %8.1f us %8.1f us\n", "full repaint, 7 rows of 62 x 15 pictures", coldSmall, small7);
    std::printf("%-58s %10s %8.1f us\n", "full repaint, 7 rows of 4000 x 3000 of the held file", "", held7);
    std::printf("%-58s %10s %8.1f us\n", "full repaint, 7 rows without pictures", "", none7);
    std::printf("%-58s %10s %8.1f us\n", "full repaint, 4000 x 3000 pictures decoded whole", "", decode7);
    std::printf("%-58s %10s %8.1f us\n", "  the same, each decoded from a copy of its value", "", copyDecode7);
    std::printf("%-58s %8.1f us %8.1f us\n", "PageDown + full repaint, 10,000 records of 4000 x 3000", coldPageDown,
                largePage);
    std::printf("%-58s %10s %8.1f us\n", "PageDown + full repaint, 10,000 records of 62 x 15", "", smallPage);
    std::printf("4000 x 3000 against 62 x 15 pictures, full repaint:        %6.2fx (target <= 1.50x)\n",
                large7 / small7);
    std::printf("4000 x 3000 of the held file against 62 x 15, full repaint: %6.2fx (target <= 1.50x)\n",
                held7 / small7);
    std::printf("decoding whole against sampling, full repaint:             %6.0fx (expected well over 100x)\n",
                decode7 / large7);
    std::printf("  decoding each from a copy of its value against sampling: %6.0fx\n", copyDecode7 / large7);
    std::printf(
        "  the 7 thumbnails alone (less the repaint without pictures): %.1f us sampled, %.1f us decoded whole,"
        " %.0fx\n",
        large7 - none7, decode7 - none7, (decode7 - none7) / std::max(1.0, large7 - none7));
    std::printf("PageDown over 10,000 of 4000 x 3000 against 62 x 15:       %6.2fx\n", largePage / smallPage);
    std::printf("PageDown over 10,000 of 4000 x 3000 against a full repaint of 7 rows of 62 x 15: %.2fx\n",
                largePage / small7);
    return 0;
}
