// Where the window opens, on a small screen at a scale factor of 2: a 1280 x 900 screen whose
// available area is 640 x 450 in the window's own units, where the designed place 231, 185 would
// put half of the window off the screen.

#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "Unit1.h"
#include "controls/ScreenPlacement.h"
#include "controls/TApplication.h"

namespace {

// Counts the Move events that reach a widget.
class MoveEvents : public QObject {
public:
    explicit MoveEvents(QWidget& widget) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move) ++count;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    void theScreenIsSmallAndScaled() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        QCOMPARE(screen->availableGeometry(), QRect(0, 0, 640, 450));
    }

    void theWindowMovesTheLeastToLieOnTheScreen() {
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("Immagini.cds"));
        QFile(path).open(QIODevice::WriteOnly);
        ModalBoxAnswerer boxes;
        TForm1 form(nullptr, TForm1::Seams{path.toStdString(), std::nullopt});
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(231, 185));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(boxes.seen.isEmpty());
        // Against the right and bottom edges, with its size as designed.
        QCOMPARE(form.frameGeometry(), QRect(640 - 535, 450 - 435, 535, 435));
    }

    void anyWindowKeepsItsPlaceWhereItFits_data() {
        QTest::addColumn<QRect>("designed");
        QTest::addColumn<QPoint>("expected");  // the frame's top-left corner
        QTest::newRow("fits") << QRect(100, 50, 200, 100) << QPoint(100, 50);
        QTest::newRow("touches the right and bottom edges") << QRect(440, 350, 200, 100) << QPoint(440, 350);
        QTest::newRow("beyond the right edge") << QRect(500, 50, 200, 100) << QPoint(440, 50);
        QTest::newRow("beyond the left and bottom edges") << QRect(-30, 400, 200, 100) << QPoint(0, 350);
        QTest::newRow("above the top edge") << QRect(100, -20, 200, 100) << QPoint(100, 0);
        QTest::newRow("wider and higher than the screen") << QRect(10, 10, 700, 500) << QPoint(0, 0);
    }
    void anyWindowKeepsItsPlaceWhereItFits() {
        QFETCH(QRect, designed);
        QFETCH(QPoint, expected);
        QWidget window;
        window.move(designed.topLeft());
        window.resize(designed.size());
        controls::keepOnScreenWhenOpening(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.frameGeometry().topLeft(), expected);
        QCOMPARE(window.size(), designed.size());

        // Once open, the window goes where it is put, and stays there once its move has arrived.
        MoveEvents moves(window);
        window.move(-50, -50);
        QTRY_COMPARE(window.frameGeometry().topLeft(), QPoint(-50, -50));
        QTRY_VERIFY(moves.count > 0);
        QCOMPARE(window.frameGeometry().topLeft(), QPoint(-50, -50));
    }
};

int main(int argc, char** argv) {
    // The screen is the test's own, whatever the environment asks for.
    QTemporaryDir directory;
    const QString config = directory.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 900,
                                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}],
                   "windowFrameMargins": false})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    controls::TApplication application(argc, argv);
    PlacementTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "placement_test.moc"
