// The grid's thumbnails on a screen of more device pixels than logical ones (QT_SCALE_FACTOR, 2
// unless set): the picture is sampled at device resolution, while row heights, column widths and
// the one-pixel frame stay logical.

#include <QTest>

#include <cmath>
#include <cstdint>
#include <vector>

#include "EscapedErrors.h"
#include "ThumbnailTesting.h"
#include "controls/TApplication.h"

using thumbnails::inner;
using thumbnails::ThumbnailWindow;

namespace {

constexpr QRgb kLeft = 0xFFCC2200;
constexpr QRgb kRight = 0xFF0022CC;

qreal ratio() { return qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(); }

// The device pixels whose centres lie in `logical`.
QRect toDevice(const QRect& logical) {
    const auto edge = [](int position) { return static_cast<int>(std::lround(position * ratio())); };
    return QRect(QPoint(edge(logical.left()), edge(logical.top())),
                 QPoint(edge(logical.right() + 1) - 1, edge(logical.bottom() + 1) - 1));
}

}  // namespace

class ThumbnailsHiDpiTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    void samplesAtDeviceResolution() {
        // Left half red, right half blue; and a picture whose every pixel differs.
        const auto halves = makeBmp(2, 1, [](int x, int) { return x == 0 ? kLeft & 0xFFFFFF : kRight & 0xFFFFFF; });
        ThumbnailWindow window({{halves, "/halves.bmp", 1}, {thumbnails::patternBmp(301, 45), "/pattern.bmp", 2}});
        controls::TDBGrid& grid = window.grid();
        QCOMPARE(grid.devicePixelRatioF(), ratio());
        QCOMPARE(grid.rowHeight(), 17);
        QCOMPARE(grid.columns()[0]->width(), 64);

        const QImage pixels = window.pixels();
        QCOMPARE(pixels.size(), grid.viewport()->size() * ratio());
        const QRect first = toDevice(inner(window.cell(0, 0)));
        if (ratio() == 2) QCOMPARE(first.size(), QSize(124, 30));
        // Each device pixel takes the source pixel under its centre, none blended.
        QImage expected(first.size(), QImage::Format_RGB32);
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                expected.setPixel(x, y, 2 * x + 1 < expected.width() ? kLeft : kRight);
        VERIFY_SAME_PIXELS(pixels.copy(first), expected);

        const QRect second = toDevice(inner(window.cell(0, 1)));
        const QImage pattern = thumbnails::patternImage(301, 45);
        VERIFY_SAME_PIXELS(pixels.copy(second), thumbnails::stretched(pattern, second.size()));
        // At a whole ratio the frame is exactly one logical pixel of background on every side.
        const QRect cell = toDevice(window.cell(0, 1));
        if (ratio() == std::floor(ratio())) {
            const QRgb background = grid.palette().color(QPalette::Base).rgb();
            for (const QRect& part : QRegion(cell) - QRegion(second))
                for (int y = part.top(); y <= part.bottom(); ++y)
                    for (int x = part.left(); x <= part.right(); ++x) QCOMPARE(pixels.pixel(x, y), background);
            QCOMPARE(second.left() - cell.left(), static_cast<int>(ratio()));
        }
        QVERIFY(window.boxes.seen.isEmpty());
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    controls::TApplication application(argc, argv);
    ThumbnailsHiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "thumbnails_hidpi_test.moc"
