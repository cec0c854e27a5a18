/*
 * Drives a TDBNavigator with simulated mouse input and checks what it does to a real catalogue
 * table. A test typically builds a Catalogue, binds a Window to its data source, brings the table
 * into a known state and then presses buttons. Results are read back from the table's record
 * number and state, the fixture's event counters and the navigator's own button state. Modal boxes
 * would block a click, so a ModalBoxAnswerer, renewed around every test run, answers them and
 * keeps what it saw. A Window needs its Catalogue to exist first, which also means that the
 * widgets are destroyed before the table.
 */
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "catalogue/TDataSource.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "controls/TApplication.h"
#include "controls/TDBNavigator.h"

using catalogue::DataSetState;
using controls::TDBNavigator;
using Button = TDBNavigator::NavigateButton;
using Answer = ModalBoxAnswerer::Answer;

// The data tables below have columns of these two types, and QTest stores and fetches cells
// through Qt's meta-type system. The macro has to stand outside any namespace and before the first
// use of the type.
Q_DECLARE_METATYPE(DataSetState)
Q_DECLARE_METATYPE(Answer)

namespace {

// The catalogue table with its three fields, closed until opened with records, counting its
// after-post and after-delete events.
struct Catalogue : CatalogueFixture {
    Catalogue() : CatalogueFixture(false) {}

    // Opens the table with `records` records, the first one current, as a loaded catalogue.
    void open(int records) {
        // Opening comes first because records can only be added to an open table. With 0 records
        // the table stays open but empty, which is what the mode Empty relies on.
        openEmpty();
        fillNumbered(records, "picture ");
    }
};

// A navigator bound to `catalogue` in a shown window, beside a line edit that holds the focus.
struct Window {
    // Held by value and the parent of both widgets below: its destructor deletes them, so the two
    // raw pointers must not be deleted elsewhere.
    QWidget host;
    TDBNavigator* navigator;
    QLineEdit* edit;

    // The default width of 531 gives buttons of 53 pixels with one pixel left over; tests that
    // compute button positions by hand depend on it.
    explicit Window(Catalogue& catalogue, int width = 531) {
        host.resize(width, 60);
        navigator = new TDBNavigator(&host);
        navigator->setGeometry(0, 0, width, 25);
        edit = new QLineEdit(&host);
        edit->setGeometry(0, 30, 100, 25);
        navigator->setDataSource(&catalogue.source);
        host.show();
        // A window that is not exposed in time only gives a warning, and the test goes on.
        if (!QTest::qWaitForWindowExposed(&host)) qWarning("window not exposed");
        edit->setFocus();
    }

    // In the navigator's own coordinates. At width 531, Next covers x 106 to 158 and y 0 to 24, so
    // its centre is (132, 12).
    QPoint centre(Button button) const { return navigator->buttonRect(button).center(); }
    // The press and the release go to the navigator widget whether or not the button there is
    // enabled; ignoring a disabled button is left to the navigator.
    void click(Button button, Qt::MouseButton mouseButton = Qt::LeftButton) {
        QTest::mouseClick(navigator, mouseButton, {}, centre(button));
    }
};

// "FPNLIDESCR" with a '-' for every disabled button: First, Prior, Next, Last, Insert, Delete,
// Edit, poSt, Cancel, Refresh.
QString enabledButtons(const TDBNavigator& navigator) {
    // Indexed by the value of NavigateButton, so the letters must keep the order of that enum and
    // there must be one for each button.
    static const char letters[] = "FPNLIDESCR";
    QString result;
    for (int i = 0; i < TDBNavigator::buttonCount; ++i)
        result += navigator.isButtonEnabled(static_cast<Button>(i)) ? QChar(letters[i]) : QChar('-');
    return result;
}

// Notes the time of every change of the current record.
class MoveClock : public catalogue::TDataLink {
public:
    explicit MoveClock(catalogue::TDataSource& source) {
        setDataSource(&source);
        // Read only after the binding, since the data set is reached through the data source. It
        // is the baseline for the first comparison.
        lastRecord_ = dataSet()->recNo();
        clock.start();
    }

    // The kind of event is ignored and only the record number counts: a step from record 1 to 2
    // adds one time however many events it raises, and a change of state on the same record adds
    // none.
    void dataEvent(catalogue::DataEvent, catalogue::TField*) override {
        const int record = dataSet()->recNo();
        if (record != lastRecord_) {
            lastRecord_ = record;
            times << clock.elapsed();
        }
    }

    QElapsedTimer clock;
    QList<qint64> times;

private:
    int lastRecord_ = 0;
};

// Compares the whole text, case included, and gives nullptr when no button matches.
QAbstractButton* buttonNamed(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text) return button;
    return nullptr;
}

// Keys go to the focused child, as from a real keyboard, or to the box itself while none of its
// children has the focus.
QWidget* keyTarget(QMessageBox& box) { return box.focusWidget() ? box.focusWidget() : &box; }

// Runs the event loop for `milliseconds`: unlike QTest::qWait, which sleeps in 10 ms steps, timers
// are served when they are due.
void runEventLoop(int milliseconds) {
    QEventLoop loop;
    // The default coarse timer may be off by 5 percent, 50 ms in a second, which would blur the
    // repeat times measured below. The precise type keeps to milliseconds.
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Unscoped, so that a mode converts to int for a test column; the test casts it back.
enum Mode { Closed, Empty, AtStart, Middle, AtEnd, Editing, Inserting };

// Expects a catalogue that has not been opened yet, as each mode opens it itself. Where records
// matter there are five, so Middle is record 3 with neighbours on both sides.
void enter(Mode mode, Catalogue& catalogue) {
    catalogue::TClientDataSet& table = catalogue.table;
    switch (mode) {
    case Closed:
        // Opened before it is closed, so that a bound navigator has to switch its buttons off
        // again rather than just keep them off from the start.
        catalogue.open(3);
        table.close();
        break;
    case Empty:
        catalogue.open(0);
        break;
    case AtStart:
        catalogue.open(5);
        break;
    case Middle:
        catalogue.open(5);
        // Opening leaves record 1 current; two steps lead to record 3.
        table.next();
        table.next();
        break;
    case AtEnd:
        catalogue.open(5);
        table.last();
        break;
    case Editing:
        // Starts from Middle so that neither end of the table affects the move buttons.
        enter(Middle, catalogue);
        table.edit();
        break;
    case Inserting:
        enter(Middle, catalogue);
        table.insert();
        break;
    }
}

}  // namespace

// QTest runs the private slots as tests, calling init and cleanup around every data row, and a
// slot ending in _data supplies the rows for its namesake. One object serves the whole run, so
// state kept in members has to be renewed in init.
class NavigatorTest : public QObject {
    Q_OBJECT

private slots:
    // Every box that opens is answered; the confirmation by the answer a test queues, an error box
    // by its OK.
    void init() {
        boxes_ = std::make_unique<ModalBoxAnswerer>();
        // The application's count runs on through the whole process, so each test works with the
        // difference from this value.
        errorsBefore_ = controls::TApplication::reportedErrorCount();
    }
    void cleanup() {
        // cleanup also runs when a check has failed and left the test early, so queued answers
        // cannot carry over to the next row.
        boxes_.reset();
        verifyNoErrorEscaped();
    }

    void enablingFollowsTheTable_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("closed") << int(Closed) << "----------";
        // An empty table has nothing to move to or delete, yet Insert, Edit and Refresh stay
        // available.
        QTest::newRow("empty") << int(Empty) << "----I-E--R";
        QTest::newRow("first record") << int(AtStart) << "--NLIDE--R";
        QTest::newRow("middle record") << int(Middle) << "FPNLIDE--R";
        QTest::newRow("last record") << int(AtEnd) << "FP--IDE--R";
        // Edit mode swaps Edit for Post and Cancel; the move buttons stay as they were on record
        // 3.
        QTest::newRow("edit mode") << int(Editing) << "FPNLID-SCR";
        QTest::newRow("insert mode") << int(Inserting) << "FPNLID-SCR";
    }

    // The navigator is bound while the table is still closed: every state below is reached
    // through the table's notifications.
    void enablingFollowsTheTable() {
        QFETCH(int, mode);
        QFETCH(QString, enabled);
        Catalogue catalogue;
        Window window(catalogue);
        // The starting point for all rows. For the closed row it is also the end point, reached
        // again after the table was opened and closed.
        QCOMPARE(enabledButtons(*window.navigator), QString("----------"));
        enter(static_cast<Mode>(mode), catalogue);
        QCOMPARE(enabledButtons(*window.navigator), enabled);
    }

    // Insert and Cancel are no moves: on the first or the last record the buttons that the flag
    // disables stay disabled in insert mode and after the cancel.
    void insertAndCancelKeepTheFlags_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("inserting");
        QTest::addColumn<QString>("cancelled");
        // Differs from insert mode on a middle record, "FPNLID-SCR", only in the first two
        // letters: First and Prior remain off.
        QTest::newRow("first record") << int(AtStart) << "--NLID-SCR"
                                      << "--NLIDE--R";
        QTest::newRow("last record") << int(AtEnd) << "FP--ID-SCR"
                                     << "FP--IDE--R";
        QTest::newRow("middle record") << int(Middle) << "FPNLID-SCR"
                                       << "FPNLIDE--R";
    }

    void insertAndCancelKeepTheFlags() {
        QFETCH(int, mode);
        QFETCH(QString, inserting);
        QFETCH(QString, cancelled);
        Catalogue catalogue;
        Window window(catalogue);
        enter(static_cast<Mode>(mode), catalogue);
        // Kept because Cancel must lead back to the record that was current before Insert: 1, 5 or
        // 3, depending on the row.
        const int record = catalogue.table.recNo();
        window.click(TDBNavigator::nbInsert);
        QCOMPARE(catalogue.table.state(), DataSetState::Insert);
        QCOMPARE(enabledButtons(*window.navigator), inserting);
        window.click(TDBNavigator::nbCancel);
        QCOMPARE(catalogue.table.state(), DataSetState::Browse);
        QCOMPARE(catalogue.table.recNo(), record);
        QCOMPARE(enabledButtons(*window.navigator), cancelled);
    }

    void withoutDataSourceAllDisabled() {
        TDBNavigator navigator;
        QCOMPARE(enabledButtons(navigator), QString("----------"));
        Catalogue catalogue;
        catalogue.open(2);
        // The table is already open here and sends no further event, so the binding itself has to
        // bring the buttons up to date.
        navigator.setDataSource(&catalogue.source);
        QCOMPARE(enabledButtons(navigator), QString("--NLIDE--R"));
        navigator.setDataSource(nullptr);
        QCOMPARE(enabledButtons(navigator), QString("----------"));
    }

    void clickGivesCommand_data() {
        QTest::addColumn<int>("button");
        // Post and Cancel are disabled in browse mode, so their rows need the table in edit mode
        // before the click.
        QTest::addColumn<bool>("editFirst");
        QTest::addColumn<int>("record");
        QTest::addColumn<DataSetState>("state");
        QTest::addColumn<int>("posts");
        // An empty text means that no error may be reported at all.
        QTest::addColumn<QString>("error");
        // From the third of five records.
        QTest::newRow("first") << int(TDBNavigator::nbFirst) << false << 1 << DataSetState::Browse << 0 << "";
        QTest::newRow("prior") << int(TDBNavigator::nbPrior) << false << 2 << DataSetState::Browse << 0 << "";
        QTest::newRow("next") << int(TDBNavigator::nbNext) << false << 4 << DataSetState::Browse << 0 << "";
        QTest::newRow("last") << int(TDBNavigator::nbLast) << false << 5 << DataSetState::Browse << 0 << "";
        QTest::newRow("insert") << int(TDBNavigator::nbInsert) << false << 3 << DataSetState::Insert << 0 << "";
        QTest::newRow("edit") << int(TDBNavigator::nbEdit) << false << 3 << DataSetState::Edit << 0 << "";
        QTest::newRow("post") << int(TDBNavigator::nbPost) << true << 3 << DataSetState::Browse << 1 << "";
        QTest::newRow("cancel") << int(TDBNavigator::nbCancel) << true << 3 << DataSetState::Browse << 0 << "";
        // The table has no provider to fetch from, so Refresh is enabled but fails. The error must
        // leave the record and the browse state untouched.
        QTest::newRow("refresh") << int(TDBNavigator::nbRefresh) << false << 3 << DataSetState::Browse << 0
                                 << "ClientDataSet1: Missing data provider or data packet.";
        // Moving on ends the edit. No field was changed, so no post is counted, unlike in the
        // "post" row, where the button asks for one.
        QTest::newRow("next while editing")
            << int(TDBNavigator::nbNext) << true << 4 << DataSetState::Browse << 0 << "";
    }

    void clickGivesCommand() {
        QFETCH(int, button);
        QFETCH(bool, editFirst);
        QFETCH(int, record);
        QFETCH(DataSetState, state);
        QFETCH(int, posts);
        QFETCH(QString, error);
        Catalogue catalogue;
        Window window(catalogue);
        enter(editFirst ? Editing : Middle, catalogue);

        window.click(static_cast<Button>(button));

        QCOMPARE(catalogue.table.recNo(), record);
        QCOMPARE(catalogue.table.state(), state);
        QCOMPARE(catalogue.posts, posts);
        QCOMPARE(errorBoxTexts(), error.isEmpty() ? QStringList() : QStringList{error});
        // Checked besides the texts because an error dropped behind an open box is counted but
        // never shown.
        QCOMPARE(errorsReported(), error.isEmpty() ? 0 : 1);
        // Five holds for the insert row too: the new record is not part of the count before it is
        // posted.
        QCOMPARE(catalogue.table.recordCount(), 5);
    }

    void onlyAReleaseOverThePressedButtonCounts_data() {
        QTest::addColumn<QList<QPoint>>("path");  // moves after the press on Next, then the release
        QTest::addColumn<int>("record");
        // With buttons 53 wide, Next starts at 106 and Last at 159, so the centres lie at 132 and
        // 185. Adding 40 to y gives 52, well below the bar of height 25.
        const QPoint next(2 * 53 + 26, 12);
        const QPoint last(3 * 53 + 26, 12);
        const QPoint below = next + QPoint(0, 40);
        QTest::newRow("released over it") << QList<QPoint>{next} << 2;
        QTest::newRow("released over another button") << QList<QPoint>{last} << 1;
        QTest::newRow("released outside the bar") << QList<QPoint>{below} << 1;
        // Leaving the button does not end the press for good: coming back before the release makes
        // it count again, once.
        QTest::newRow("left and came back") << QList<QPoint>{below, next} << 2;
    }

    void onlyAReleaseOverThePressedButtonCounts() {
        QFETCH(QList<QPoint>, path);
        QFETCH(int, record);
        Catalogue catalogue;
        catalogue.open(5);
        Window window(catalogue);
        // The rows are built without a window and use fixed points; this check fails first if the
        // layout no longer matches them.
        QCOMPARE(window.centre(TDBNavigator::nbNext), QPoint(2 * 53 + 26, 12));

        QTest::mousePress(window.navigator, Qt::LeftButton, {}, window.centre(TDBNavigator::nbNext));
        for (const QPoint& point : path) QTest::mouseMove(window.navigator, point);
        QTest::mouseRelease(window.navigator, Qt::LeftButton, {}, path.last());

        QCOMPARE(catalogue.table.recNo(), record);
    }

    void disabledButtonsAndOtherMouseButtonsDoNothing() {
        Catalogue catalogue;
        catalogue.open(5);
        Window window(catalogue);
        // Created after the window, with record 1 as its baseline, so only moves caused by the
        // clicks are noted.
        MoveClock moves(catalogue.source);

        window.click(TDBNavigator::nbFirst);
        window.click(TDBNavigator::nbPrior);
        window.click(TDBNavigator::nbPost);
        window.click(TDBNavigator::nbCancel);
        // Next and Edit are enabled on record 1, so here only the mouse button can keep them from
        // acting.
        window.click(TDBNavigator::nbNext, Qt::RightButton);
        window.click(TDBNavigator::nbEdit, Qt::MiddleButton);

        QCOMPARE(catalogue.table.recNo(), 1);
        QCOMPARE(catalogue.table.state(), DataSetState::Browse);
        // The record number alone would also be 1 after a move away and back; the clock would have
        // noted both steps.
        QVERIFY(moves.times.isEmpty());
        QCOMPARE(catalogue.posts, 0);
        QCOMPARE(errorsReported(), 0);
    }

    void deleteAsksFirst_data() {
        // Each answer is a function that gets the open box and closes it in one way. Esc and the
        // close box must count as a refusal, just like Annulla.
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Enter") << Answer([](QMessageBox& box) { QTest::keyClick(keyTarget(box), Qt::Key_Return); })
                               << true;
        QTest::newRow("click OK") << Answer([](QMessageBox& box) {
            QTest::mouseClick(buttonNamed(box, "OK"), Qt::LeftButton);
        }) << true;
        QTest::newRow("click Annulla") << Answer([](QMessageBox& box) {
            QTest::mouseClick(buttonNamed(box, "Annulla"), Qt::LeftButton);
        }) << false;
        QTest::newRow("Esc") << Answer([](QMessageBox& box) { QTest::keyClick(keyTarget(box), Qt::Key_Escape); })
                             << false;
        QTest::newRow("close box") << Answer([](QMessageBox& box) { box.close(); }) << false;
    }

    void deleteAsksFirst() {
        QFETCH(Answer, answer);
        QFETCH(bool, deleted);
        Catalogue catalogue;
        catalogue.open(3);
        catalogue.table.next();
        Window window(catalogue);
        // Queued before the click, because the click does not return until the box has been
        // answered.
        boxes_->queue(answer);

        window.click(TDBNavigator::nbDelete);

        QCOMPARE(boxes_->seen.size(), 1);
        const ModalBoxAnswerer::Seen& box = boxes_->seen.first();
        QCOMPARE(box.caption, QString("Conferma"));
        QCOMPARE(box.text, QString("Delete record?"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttonsLeftToRight, (QStringList{"OK", "Annulla"}));
        QCOMPARE(box.defaultButton, QString("OK"));
        QCOMPARE(catalogue.table.recordCount(), deleted ? 2 : 3);
        QCOMPARE(catalogue.deletes, deleted ? 1 : 0);
        QCOMPARE(errorsReported(), 0);
        // The focus goes back there when the window is active again.
        QCOMPARE(window.host.focusWidget(), window.edit);
    }

    void holdingNextRepeats() {
        Catalogue catalogue;
        // Enough records that the hold cannot reach the last one, where Next would be disabled and
        // the repeats would stop.
        catalogue.open(50);
        Window window(catalogue);
        MoveClock moves(catalogue.source);

        // Restarted just before the press, so that the time spent setting up does not count.
        moves.clock.restart();
        QTest::mousePress(window.navigator, Qt::LeftButton, {}, window.centre(TDBNavigator::nbNext));
        runEventLoop(1000);
        // The loop may run longer than asked, so the upper limit below uses the time that really
        // passed.
        const qint64 held = moves.clock.elapsed();
        // A copy, because the release adds one more move to the clock's list.
        const QList<qint64> repeats = moves.times;
        QTest::mouseRelease(window.navigator, Qt::LeftButton, {}, window.centre(TDBNavigator::nbNext));

        qInfo() << "held" << held << "ms, moves at" << repeats << "ms after the press";
        // Ticks come at 400, 500, 600 ... ms after the press, never early; late ones are tolerated.
        QVERIFY2(repeats.size() >= 3, qPrintable(QString::number(repeats.size())));
        // Held for 1003 ms, the limit is 1 + 603 / 100 = 7 moves: the first at 400 ms and six more
        // up to 1000 ms.
        QVERIFY2(repeats.size() <= 1 + (held - 400) / 100, qPrintable(QString::number(repeats.size())));
        QVERIFY2(repeats.first() >= 395, qPrintable(QString::number(repeats.first())));
        QVERIFY2(repeats.first() < 700, qPrintable(QString::number(repeats.first())));
        // The check for at least three moves comes earlier, so the divisor is at least 2. Seven
        // moves from 400 to 1000 ms give 600 / 6 = 100 ms.
        const double meanGap = double(repeats.last() - repeats.first()) / double(repeats.size() - 1);
        QVERIFY2(meanGap >= 80 && meanGap <= 250, qPrintable(QString::number(meanGap)));
        // The release over the button gives the command once more.
        QCOMPARE(catalogue.table.recNo(), 1 + int(repeats.size()) + 1);
    }

    void repeatsOnlyWhileThePointerIsOver() {
        Catalogue catalogue;
        catalogue.open(50);
        Window window(catalogue);
        MoveClock moves(catalogue.source);
        // One button width to the right of Prior's centre, 79 + 53 = 132, is the centre of Next.
        const QPoint over = window.centre(TDBNavigator::nbPrior) + QPoint(53, 0);
        const QPoint outside = over + QPoint(0, 40);

        QTest::mousePress(window.navigator, Qt::LeftButton, {}, over);
        QTest::mouseMove(window.navigator, outside);
        // Well past the 400 ms after which a press over the button would have begun to repeat.
        runEventLoop(700);
        QVERIFY(moves.times.isEmpty());
        QTest::mouseMove(window.navigator, over);
        runEventLoop(300);
        const qsizetype whileBack = moves.times.size();
        // How many ticks fall into the 300 ms depends on the timer's phase, so only the first is
        // certain enough to demand.
        QVERIFY(whileBack >= 1);
        QTest::mouseMove(window.navigator, outside);
        QTest::mouseRelease(window.navigator, Qt::LeftButton, {}, outside);
        // Longer than two repeat intervals, so a timer still running after the release would show
        // up as further moves.
        runEventLoop(250);
        QCOMPARE(moves.times.size(), whileBack);
    }

    void anErrorEndsTheHold_data() {
        QTest::addColumn<bool>("viaErrorBox");
        // The first row lets the repeated command itself throw; the second sends only the event
        // that cancels a press and opens no box.
        QTest::newRow("failing command") << false;
        QTest::newRow("error box cancels the press") << true;
    }

    // A failing repeat, or the application's error box opening for any other error, ends the
    // press: no more repeats, and the release gives no command.
    void anErrorEndsTheHold() {
        QFETCH(bool, viaErrorBox);
        Catalogue catalogue;
        catalogue.open(50);
        Window window(catalogue);
        if (!viaErrorBox) {
            catalogue.table.edit();
            // A changed field makes Next post the record before it moves. The handler throws after
            // that post, so the command fails and the table stays on record 1.
            catalogue.name.setAsString("renamed");
            catalogue.table.afterPost = [](catalogue::TClientDataSet&) { throw std::runtime_error("disk full"); };
        }
        MoveClock moves(catalogue.source);
        const QPoint next = window.centre(TDBNavigator::nbNext);

        QTest::mousePress(window.navigator, Qt::LeftButton, {}, next);
        if (viaErrorBox) {
            // Shorter than the 400 ms before the first repeat, so the press is cancelled before it
            // has given any command.
            runEventLoop(100);
            QEvent cancelMode(controls::TApplication::cancelModeEvent());
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack.
            QCoreApplication::sendEvent(window.navigator, &cancelMode);
        }
        // Long enough for several repeats if the press were still alive.
        runEventLoop(800);
        QTest::mouseRelease(window.navigator, Qt::LeftButton, {}, next);

        // One error only: no repeat ran behind the box.
        QCOMPARE(errorBoxTexts(), viaErrorBox ? QStringList() : QStringList{"disk full."});
        QCOMPARE(errorsReported(), viaErrorBox ? 0 : 1);
        QVERIFY(moves.times.isEmpty());
        QCOMPARE(catalogue.table.recNo(), 1);
    }

    void buttonsShareTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("exact");  // empty: only the sharing rule is checked
        // 531 is ten times 53 with 1 left over, and the sixth button gets that pixel: 9 * 53 + 54
        // = 531.
        QTest::newRow("531") << 531 << QList<int>{53, 53, 53, 53, 53, 54, 53, 53, 53, 53};
        QTest::newRow("631") << 631 << QList<int>{63, 63, 63, 63, 63, 64, 63, 63, 63, 63};
        QTest::newRow("530") << 530 << QList<int>{53, 53, 53, 53, 53, 53, 53, 53, 53, 53};
        QTest::newRow("532") << 532 << QList<int>{};
        QTest::newRow("535") << 535 << QList<int>{};
        QTest::newRow("539") << 539 << QList<int>{};
        // Fewer pixels than buttons: seven buttons are 1 wide and three have no width.
        QTest::newRow("7") << 7 << QList<int>{};
        QTest::newRow("0") << 0 << QList<int>{};
    }

    void buttonsShareTheWidth() {
        QFETCH(int, width);
        QFETCH(QList<int>, exact);
        TDBNavigator navigator;
        navigator.resize(width, 25);
        QList<int> widths;
        // The sum of the widths so far. Each button must start exactly there, which rules out gaps
        // and overlaps, and the final sum must equal the full width.
        int left = 0;
        for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
            const QRect rect = navigator.buttonRect(static_cast<Button>(i));
            QCOMPARE(rect.left(), left);
            QCOMPARE(rect.top(), 0);
            QCOMPARE(rect.height(), 25);
            QVERIFY(rect.width() == width / 10 || rect.width() == width / 10 + 1);
            widths << rect.width();
            left += rect.width();
        }
        QCOMPARE(left, width);
        if (!exact.isEmpty()) QCOMPARE(widths, exact);
    }

    void leavesTheFocusWhereItWas() {
        Catalogue catalogue;
        catalogue.open(5);
        Window window(catalogue);
        QVERIFY(window.edit->hasFocus());
        QCOMPARE(window.navigator->focusPolicy(), Qt::NoFocus);

        window.click(TDBNavigator::nbNext);
        window.click(TDBNavigator::nbFirst);  // disabled now

        // Next led to record 2 and First back to 1, so both clicks took effect without taking the
        // focus.
        QCOMPARE(catalogue.table.recNo(), 1);
        QVERIFY(window.edit->hasFocus());
        // The widget's own tip would be one text for the whole bar; the tips belong to the single
        // buttons.
        QVERIFY(window.navigator->toolTip().isEmpty());
    }

    // Resting the pointer on a button, enabled or not, shows its accessible name; off the buttons
    // no tip is shown.
    void toolTipsNameTheButtons() {
        Catalogue catalogue;
        // On record 1 some buttons are enabled and others, such as First and Post, are not, so the
        // loop covers both kinds.
        catalogue.open(3);
        Window window(catalogue);
        for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
            const auto button = static_cast<Button>(i);
            QTest::mouseMove(window.navigator, window.centre(button));
            // Qt shows a tip only after the pointer has rested for a while, so the text is polled.
            // The accessible child, by contrast, can be read at once; its index equals the
            // button's enum value.
            QTRY_COMPARE(QToolTip::text(), TDBNavigator::buttonName(button));
            QCOMPARE(QAccessible::queryAccessibleInterface(window.navigator)->child(i)->text(QAccessible::Name),
                     TDBNavigator::buttonName(button));
        }
        // The loop compares against buttonName itself, so two names are also pinned to literal
        // texts.
        QCOMPARE(TDBNavigator::buttonName(TDBNavigator::nbFirst), QStringLiteral("First"));
        QCOMPARE(TDBNavigator::buttonName(TDBNavigator::nbRefresh), QStringLiteral("Refresh"));
        QTest::mouseMove(window.edit, window.edit->rect().center());
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // Every button shows its own picture, and a disabled button a different one.
    void glyphsAreDistinctWithADisabledLook() {
        Catalogue catalogue;
        Window window(catalogue, 530);  // every button 53 wide, so the pictures compare
        // Grabs the whole bar as currently drawn and cuts it into one image per button, in enum
        // order.
        auto pictures = [&] {
            const QImage bar = window.navigator->grab().toImage();
            QList<QImage> result;
            for (int i = 0; i < TDBNavigator::buttonCount; ++i)
                result << bar.copy(window.navigator->buttonRect(static_cast<Button>(i)));
            return result;
        };
        // Taken while the table is still closed, when every button is disabled.
        const QList<QImage> disabled = pictures();
        enter(Middle, catalogue);
        QList<QImage> enabled = pictures();
        catalogue.table.edit();
        const QList<QImage> editing = pictures();
        // On a middle record in browse mode Post and Cancel are still disabled, so their enabled
        // look is taken from edit mode. After this the list holds an enabled picture of every
        // button.
        enabled[TDBNavigator::nbPost] = editing[TDBNavigator::nbPost];
        enabled[TDBNavigator::nbCancel] = editing[TDBNavigator::nbCancel];

        for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
            QVERIFY2(enabled[i] != disabled[i], qPrintable(QString::number(i)));
            // Running j only up to i compares each pair once. The enabled and the disabled
            // pictures are each compared among themselves.
            for (int j = 0; j < i; ++j) {
                QVERIFY2(enabled[i] != enabled[j], qPrintable(QString("%1 %2").arg(i).arg(j)));
                QVERIFY2(disabled[i] != disabled[j], qPrintable(QString("%1 %2").arg(i).arg(j)));
            }
        }
    }

private:
    // The texts of the error boxes shown during the test.
    QStringList errorBoxTexts() const {
        QStringList texts;
        // The icon and the caption tell error boxes from others such as the delete question, so a
        // confirmation never counts as an error.
        for (const ModalBoxAnswerer::Seen& box : boxes_->seen)
            if (box.icon == QMessageBox::Critical && box.caption == controls::TApplication::title()) texts << box.text;
        return texts;
    }
    // Errors that went to the error box during the test, shown or dropped behind an open box.
    int errorsReported() const { return controls::TApplication::reportedErrorCount() - errorsBefore_; }

    // Exists only between init and cleanup; the checks on boxes rely on it being set.
    std::unique_ptr<ModalBoxAnswerer> boxes_;
    int errorsBefore_ = 0;
};

int main(int argc, char** argv) {
    // Must exist before any widget is created, and it outlives the test object.
    controls::TApplication application(argc, argv);
    NavigatorTest test;
    // qExec gives the number of failed tests, so the process exits with 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "navigator_test.moc"
