// Cost of showing a record whose Name is very long (a column declared wider than 255 bytes, as a
// crafted catalogue may have it) against the same grid and label showing a name of 255 bytes, the
// longest an ordinary catalogue holds, which also fills more than the cell and the label: both
// should cost what is visible, not the name's length. The first paint after the record becomes current is
// reported beside the steady repaint.
//
//   bench_gui_long_name [name bytes] [iterations]      (defaults: 50000000 and 20; offscreen
//                                                       unless QT_QPA_PLATFORM is set)

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "GuiTiming.h"
#include "catalogue/SharedBytes.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBText.h"

namespace {

using bench::median;
using bench::microsecondsPerCall;

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putName(std::vector<std::uint8_t>& out, const std::string& name) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

// The catalogue's three columns, Name with a 4-byte length and a WIDTH of 2^31 - 1, and one record
// whose Name holds `nameBytes` bytes of a path.
std::vector<std::uint8_t> packetWithName(std::size_t nameBytes) {
    std::vector<std::uint8_t> out = {0x96, 0x19, 0xE0, 0xBD};
    put(out, 1, 4);
    put(out, 24, 4);
    put(out, 3, 2);
    put(out, 1, 4);
    put(out, 3, 4);
    const std::size_t recordsOffsetAt = out.size();
    put(out, 0, 2);
    putName(out, "Image");
    put(out, 4, 2), put(out, 0x4B, 2), put(out, 0, 2), put(out, 1, 2);
    putName(out, "SUBTYPE");
    put(out, 2, 2), put(out, 0x49, 2), put(out, 7, 2);
    for (const char c : std::string("Binary")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
    putName(out, "Name");
    put(out, 4, 2), put(out, 0x49, 2), put(out, 0, 2), put(out, 1, 2);
    putName(out, "WIDTH");
    put(out, 4, 2), put(out, 0x02, 2), put(out, 0x7FFFFFFF, 4);
    putName(out, "Size");
    put(out, 8, 2), put(out, 0x01, 2), put(out, 0, 2), put(out, 0, 2);
    put(out, 0, 2);
    const std::size_t recordsOffset = out.size();
    out[recordsOffsetAt] = static_cast<std::uint8_t>(recordsOffset);
    out[recordsOffsetAt + 1] = static_cast<std::uint8_t>(recordsOffset >> 8);
    out.push_back(0);
    out.push_back(0b101);  // no picture, no size
    put(out, nameBytes + 1, 4);
    const std::string start = "/home/user/Pictures/";
    for (std::size_t i = 0; i < nameBytes; ++i)
        out.push_back(static_cast<std::uint8_t>(i < start.size() ? start[i] : 'a' + i % 26));
    out.push_back(0);
    return out;
}

struct Catalogue : CatalogueFixture {
    explicit Catalogue(std::size_t nameBytes) : CatalogueFixture(false) {
        table.setData(catalogue::SharedBytes(packetWithName(nameBytes)));
        table.open();
    }
};

double millisecondsOf(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Measures {
    double firstGrid = 0;
    double firstLabel = 0;
    std::vector<double> grid;
    std::vector<double> label;
};

// Binds the grid and the label to `catalogue`, then times their first paint and their repaints.
void measure(controls::TDBGrid& grid, controls::TDBText& label, Catalogue& catalogue, int iterations,
             Measures& measures) {
    QImage gridImage(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage labelImage(label.size(), QImage::Format_ARGB32_Premultiplied);
    const auto paintGrid = [&] { grid.viewport()->render(&gridImage); };
    const auto paintLabel = [&] { label.render(&labelImage); };
    measures.firstGrid = millisecondsOf([&] {
        grid.setDataSource(&catalogue.source);
        paintGrid();
    });
    measures.firstLabel = millisecondsOf([&] {
        label.setDataSource(&catalogue.source);
        paintLabel();
    });
    for (int run = 0; run < 5; ++run) {
        measures.grid.push_back(microsecondsPerCall(iterations, paintGrid) / 1000);
        measures.label.push_back(microsecondsPerCall(iterations, paintLabel) / 1000);
    }
    grid.setDataSource(nullptr);
    label.setDataSource(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    controls::TApplication application(argc, argv);
    const std::size_t longBytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000000;
    const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    // The window's grid (531 x 119) and Name label (326 x 17), in an 11-pixel sans-serif.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    controls::TDBGrid grid;
    grid.setFont(font);
    grid.setReadOnly(true);
    grid.resize(531, 119);
    controls::TDBText label;
    label.setFont(font);
    label.setDataField(QStringLiteral("Name"));
    label.resize(326, 17);

    Catalogue shortName(255);
    Catalogue longName(longBytes);
    Measures brief, lengthy;
    measure(grid, label, shortName, iterations, brief);
    measure(grid, label, longName, iterations, lengthy);

    std::printf("one record, Name of 255 bytes against %zu bytes; ms, steady = median of 5 runs of %d paints\n",
                longBytes, iterations);
    std::printf("%-28s %12s %12s %9s\n", "", "255 bytes", "long", "ratio");
    const auto row = [](const char* what, double brief, double lengthy) {
        std::printf("%-28s %12.3f %12.3f %8.2fx\n", what, brief, lengthy, lengthy / brief);
    };
    row("grid, first paint", brief.firstGrid, lengthy.firstGrid);
    row("grid, repaint", median(brief.grid), median(lengthy.grid));
    row("label, first paint", brief.firstLabel, lengthy.firstLabel);
    row("label, repaint", median(brief.label), median(lengthy.label));
    return 0;
}
