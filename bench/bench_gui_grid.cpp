// Cost of the grid's repaint and of a PageDown with 10,000 records against the same grid with 10:
// both should follow the visible rows, not the records.
//
//   bench_gui_grid [iterations]      (runs on the offscreen platform unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueFixture.h"
#include "GuiTiming.h"
#include "SmokeRun.h"
#include "catalogue/TClientDataSet.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"

namespace {

using bench::median;
using bench::microsecondsPerCall;
using bench::press;

// The catalogue table as the window sets it up, with `records` records named like picture paths.
struct Catalogue : CatalogueFixture {
    explicit Catalogue(int records) { fillNumbered(records, "/home/user/Pictures/holiday/picture-"); }
};

struct Case {
    Catalogue& catalogue;
    std::vector<double> compose;
    std::vector<double> repaint;
    std::vector<double> fullRepaint;
    std::vector<double> pageDown;
};

// One run of the measures on `grid` showing `table`. A full repaint draws the whole control: its
// cells, its scroll bars and its frame. A PageDown is timed with the full repaint it causes (the
// cells and the moved scroll bar), starting over from the first record near the end.
void measure(controls::TDBGrid& grid, Case& table, int iterations) {
    catalogue::TClientDataSet& records = table.catalogue.table;
    grid.setDataSource(&table.catalogue.source);
    records.first();
    QCoreApplication::processEvents();
    const auto repaint = [&] { grid.viewport()->repaint(); };
    for (int warmUp = 0; warmUp < 10; ++warmUp) repaint();
    table.repaint.push_back(microsecondsPerCall(iterations, repaint));
    // repaint() paints at once everything of the window that is marked for painting.
    table.fullRepaint.push_back(microsecondsPerCall(iterations, [&] {
        grid.viewport()->update();
        grid.verticalScrollBar()->update();
        grid.horizontalScrollBar()->update();
        grid.repaint();
    }));
    // The grid's own drawing, without the platform's copy to the screen.
    QImage target(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    table.compose.push_back(microsecondsPerCall(iterations, [&] { grid.viewport()->render(&target); }));
    table.pageDown.push_back(microsecondsPerCall(iterations, [&] {
        if (records.currentRow() + grid.visibleRowCount() >= records.rowCount()) records.first();
        press(grid, Qt::Key_PageDown);
        grid.repaint();
    }));
    grid.setDataSource(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    controls::TApplication application(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

    Catalogue small(10);
    Catalogue large(10000);

    // The window's grid: 531 x 119 pixels, read-only, text drawn again one pixel inside each cell.
    controls::TDBGrid grid;
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    grid.setFont(font);
    grid.setReadOnly(true);
    grid.resize(531, 119);
    grid.OnDrawColumnCell = [](controls::TDBGrid& sender, const controls::TRect& rect, int dataCol,
                               controls::TColumn& column, controls::TGridDrawState state) {
        const controls::TRect inner{rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1};
        sender.DefaultDrawColumnCell(inner, dataCol, column, state);
    };
    grid.show();
    grid.setFocus();

    Case ten{small, {}, {}, {}, {}};
    Case tenThousand{large, {}, {}, {}, {}};
    const int kRuns = bench::scaled(7, 1);
    for (int run = 0; run < kRuns; ++run) {
        measure(grid, ten, iterations);
        measure(grid, tenThousand, iterations);
    }
    const auto row = [](const char* what, const std::vector<double>& ten, const std::vector<double>& tenThousand) {
        const double small = median(ten);
        const double large = median(tenThousand);
        std::printf("%-26s %9.1f us %9.1f us %8.2fx\n", what, small, large, large / small);
        return std::pair(small, large);
    };
    std::printf("grid %dx%d, %d visible rows; median of %d runs of %d iterations\n", grid.width(), grid.height(),
                grid.visibleRowCount(), kRuns, iterations);
    std::printf("%-26s %12s %12s %9s\n", "", "10 records", "10,000", "ratio");
    row("compose (cells only)", ten.compose, tenThousand.compose);
    row("repaint of the cells", ten.repaint, tenThousand.repaint);
    const auto full = row("full repaint", ten.fullRepaint, tenThousand.fullRepaint);
    const auto pageDown = row("PageDown + full repaint", ten.pageDown, tenThousand.pageDown);
    std::printf("PageDown with 10,000 records against a full repaint with 10: %.2fx (target <= 1.50x)\n",
                pageDown.second / full.first);
    std::printf("full repaint with 10,000 records against 10: %.2fx (target <= 1.50x)\n", full.second / full.first);
    return 0;
}
