/*
 * Tests the splitter with simulated mouse and key events in a small real window: an upper box
 * whose height it controls, the splitter, and a lower box holding a focused line edit. A test
 * presses on the splitter, moves in steps and releases, and the window then has to handle the
 * posted layout request before the new positions can be checked. While the button is down only a
 * separate band moves, so the tests look at the band before the release and at the boxes after it.
 * Cancelled drags, the wrong button and keyboard focus are covered too.
 */
#include <QKeyEvent>
#include <QLineEdit>
#include <QtTest>

#include "EscapedErrors.h"
#include "controls/TApplication.h"
#include "controls/TSplitter.h"

using controls::TSplitter;

namespace {

// Counts the Esc presses that reach it.
class EscapeCounter : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) ++escapes;
        QLineEdit::keyPressEvent(event);
    }
};

// Lays out its children as the main window does: the upper box across the top at its own
// height, the splitter below it, the lower box in the rest; a layout request arranges them again.
class Window : public QWidget {
public:
    explicit Window(int upperHeight = 161) {
        // A widget that is not yet shown gets its resize event only on showing, hence the explicit
        // arrange() below. The upper box needs its height first, because arrange() reads it.
        resize(535, 435);
        upper.resize(535, upperHeight);
        splitter.setControl(&upper);
        arrange();
        show();
        if (!QTest::qWaitForWindowExposed(this)) qWarning("window not exposed");
        edit.setFocus();
    }

    // These are members and also children of the window. They are destroyed before the QWidget
    // base and detach themselves, so the base does not delete them again; `edit` comes after its
    // parent `lower` for the same reason.
    QWidget upper{this};
    TSplitter splitter{this};
    QWidget lower{this};
    EscapeCounter edit{&lower};

    QWidget* band() const { return findChild<QWidget*>(QStringLiteral("splitterBand")); }
    // A band that was never created counts as not shown.
    bool bandShown() const { return band() && band()->isVisible(); }

    QPoint grip() const { return QPoint(200, 4); }
    void press() { QTest::mousePress(&splitter, Qt::LeftButton, {}, grip()); }
    // Moves the pointer by `distance` in a few steps, relative to the press.
    void moveBy(int distance) {
        // Multiplying before dividing makes the last step land exactly on `distance`: 50 gives 12,
        // 25, 37, 50. The positions are relative to the splitter, which stays put during the drag.
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(&splitter, grip() + QPoint(0, distance * step / 4));
    }
    void release(int distance) { QTest::mouseRelease(&splitter, Qt::LeftButton, {}, grip() + QPoint(0, distance)); }
    // After the posted layout request.
    void settle() { QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest); }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) arrange();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { arrange(); }

private:
    void arrange() {
        upper.setGeometry(0, 0, width(), upper.height());
        // With an upper height of 161 the splitter covers 161 to 169, and the lower box starts at
        // 170 and is 265 high.
        splitter.setGeometry(0, upper.height(), width(), 9);
        lower.setGeometry(0, upper.height() + 9, width(), height() - upper.height() - 9);
        edit.setGeometry(8, 8, 100, 20);
    }
};

}  // namespace

class SplitterTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row, so an escaped error is
    // reported against the row that caused it.
    void cleanup() { verifyNoErrorEscaped(); }

    void dragSetsTheHeightOnRelease_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("moves");
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("height");
        // The window's client area is 435 high: the upper box may grow to 435 - 39 = 396.
        QTest::newRow("down") << 161 << true << 50 << 211;
        QTest::newRow("up") << 161 << true << -100 << 61;
        // 161 - 130 = 31 is still kept; one pixel further gives 30, the splitter's minSize, and
        // the box collapses to 0.
        QTest::newRow("just above the minimum") << 161 << true << -130 << 31;
        QTest::newRow("at the minimum it collapses") << 161 << true << -131 << 0;
        QTest::newRow("far up collapses") << 161 << true << -400 << 0;
        // At 396 the lower box is left with 435 - 396 - 9 = 30.
        QTest::newRow("up to the limit") << 161 << true << 235 << 396;
        QTest::newRow("beyond the limit stops there") << 161 << true << 300 << 396;
        QTest::newRow("collapsed, dragged down") << 0 << true << 100 << 100;
        QTest::newRow("collapsed, dragged too little") << 0 << true << 20 << 0;
        QTest::newRow("pressed without moving") << 161 << false << 0 << 161;
        // A plain click opens to 30, a height that a drag cannot leave, since dragging to it
        // collapses the box.
        QTest::newRow("collapsed, pressed without moving opens") << 0 << false << 0 << 30;
        QTest::newRow("too high, pressed without moving") << 420 << false << 0 << 396;
    }

    void dragSetsTheHeightOnRelease() {
        QFETCH(int, start);
        QFETCH(bool, moves);
        QFETCH(int, distance);
        QFETCH(int, height);
        Window window(start);

        window.press();
        if (moves) window.moveBy(distance);
        // Only the band moves during the drag, to where the splitter will go.
        QVERIFY(window.bandShown());
        // The press alone must already place the band, as rows without a move are checked here
        // too; a collapsing drag puts it at 0.
        QCOMPARE(window.band()->geometry(), QRect(0, height, 535, 9));
        QCOMPARE(window.upper.height(), start);
        window.release(distance);
        window.settle();

        QVERIFY(!window.bandShown());
        QCOMPARE(window.upper.height(), height);
        // These positions come from arrange(), so they are right only once settle() has run. For a
        // height of 211 the lower box starts at 220 and is 215 high.
        QCOMPARE(window.splitter.y(), height);
        QCOMPARE(window.lower.geometry(), QRect(0, height + 9, 535, 435 - height - 9));
    }

    void limitFollowsTheWindow() {
        Window window;
        window.resize(535, 300);
        window.press();
        window.moveBy(200);
        // The pointer asks for 161 + 200 = 361, beyond the 261 that the smaller window allows.
        window.release(200);
        window.settle();
        QCOMPARE(window.upper.height(), 300 - 39);
    }

    void theBandIsCheckered() {
        Window window;
        window.press();
        window.moveBy(50);
        // The band lies at 161 + 50 = 211. Neighbours across and down must differ while diagonal
        // ones match, which makes squares of one pixel.
        const QImage band = window.grab(QRect(0, 211, 535, 9)).toImage();
        QVERIFY(band.pixel(10, 4) != band.pixel(11, 4));
        QVERIFY(band.pixel(10, 4) != band.pixel(10, 5));
        QCOMPARE(band.pixel(10, 4), band.pixel(11, 5));
        window.release(50);
    }

    void cancelledDragChangesNothing_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Esc") << true;
        QTest::newRow("error box cancels the press") << false;
    }

    void cancelledDragChangesNothing() {
        QFETCH(bool, byEscape);
        Window window;
        window.press();
        window.moveBy(50);
        if (byEscape) {
            // The key goes to the line edit, not to the splitter, which takes no focus; the drag
            // must end all the same.
            QTest::keyClick(&window.edit, Qt::Key_Escape);
        } else {
            QEvent cancelMode(controls::TApplication::cancelModeEvent());
            QCoreApplication::sendEvent(&window.splitter, &cancelMode);
        }
        QVERIFY(!window.bandShown());
        // The button is still down, so further moves and the release must not revive the drag;
        // otherwise the height would become 241.
        window.moveBy(80);
        QVERIFY(!window.bandShown());
        window.release(80);
        window.settle();

        QCOMPARE(window.upper.height(), 161);
        QCOMPARE(window.splitter.y(), 161);
        // The key still did its usual work in the focused control.
        QCOMPARE(window.edit.escapes, byEscape ? 1 : 0);
        QVERIFY(window.edit.hasFocus());
    }

    void escapeOutsideADragIsLeftAlone() {
        Window window;
        QTest::keyClick(&window.edit, Qt::Key_Escape);
        QCOMPARE(window.edit.escapes, 1);
        QCOMPARE(window.upper.height(), 161);
    }

    void settings() {
        Window window;
        QCOMPARE(window.splitter.cursor().shape(), Qt::SplitVCursor);
        QCOMPARE(window.splitter.focusPolicy(), Qt::NoFocus);
        QCOMPARE(window.splitter.minSize(), 30);
        // Only the left button drags; clicking leaves the focus where it was.
        QTest::mousePress(&window.splitter, Qt::RightButton, {}, window.grip());
        QTest::mouseMove(&window.splitter, window.grip() + QPoint(0, 60));
        QVERIFY(!window.bandShown());
        QTest::mouseRelease(&window.splitter, Qt::RightButton, {}, window.grip() + QPoint(0, 60));
        window.press();
        // A click without a move on an open splitter keeps the height and must not take the focus
        // from the edit.
        window.release(0);
        window.settle();
        QCOMPARE(window.upper.height(), 161);
        QVERIFY(window.edit.hasFocus());
    }
};

// Under the application object, which counts the errors that escape a handler.
int main(int argc, char** argv) {
    // Qt needs the application object before any widget exists; it also outlives the test object.
    // The exit code is the result of qExec, zero when nothing failed.
    controls::TApplication application(argc, argv);
    SplitterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "splitter_test.moc"
