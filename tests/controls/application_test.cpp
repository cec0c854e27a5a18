// The application object: its title rule, the error box, the fatal error box, and how errors that
// escape event handlers, repaints and focus changes reach the box.

#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "CraftedPackets.h"
#include "ModalBoxAnswerer.h"
#include "PostedEvents.h"
#include "base/Exception.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TClientDataSet.h"
#include "controls/TApplication.h"

using controls::TApplication;

namespace {

// A handler that lets its error escape, which no control may do. It handles a custom event on a
// plain object, which reaches it through no Qt frame with cleanups to skip, so that the test of
// the last resort leaks nothing itself.
class ThrowingObject : public QObject {
public:
    // The number is registered once, on the first call, and kept in the static, so the sender and
    // event() compare the same type and it cannot clash with another registered event.
    static QEvent::Type eventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    int events = 0;

protected:
    // Events of other types take the normal path. The count goes up before the throw, so a test
    // can see that the event arrived although the handler never returns normally.
    bool event(QEvent* event) override {
        if (event->type() != eventType()) return QObject::event(event);
        ++events;
        throw base::EDatabaseError("ClientDataSet1: Cannot perform this operation on a closed dataset");
    }
};

// Refuses to give up the focus the way the grid and the picture view do.
class RefusingEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // Cleared by the test to let the focus move after all.
    bool refuse = true;

protected:
    // The base class runs first so that the line edit finishes its own focus handling. Losing the
    // focus because the window is deactivated is let through: an opening error box does just that,
    // and must not raise another error.
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        if (!refuse || event->reason() == Qt::ActiveWindowFocusReason) return;
        TApplication::reportFocusErrors(*this,
                                        [] { throw base::EDatabaseError("ClientDataSet1: Field 'Name' not found"); });
    }
};

// Holds the mouse while pressed, like a repeating navigator button, and stops on cancel mode.
class GrabbingWidget : public QWidget {
public:
    using QWidget::QWidget;
    bool cancelled = false;

protected:
    void mousePressEvent(QMouseEvent*) override { grabMouse(); }
    // Only records the cancel and never calls releaseMouse, so when the test finds the grab gone,
    // something other than this widget released it.
    bool event(QEvent* event) override {
        if (event->type() == TApplication::cancelModeEvent()) cancelled = true;
        return QWidget::event(event);
    }
};

// Data rows can hold a kind's name but not an exception of that type, so the name is turned into
// an object here. It is returned through the base pointer with its real type kept, which the fatal
// text has to name. A kind not listed gives a std::runtime_error.
std::unique_ptr<std::exception> makeError(const QString& kind, const std::string& message) {
    if (kind == QLatin1String("EDBClient")) return std::make_unique<base::EDBClient>(message);
    if (kind == QLatin1String("EFOpenError")) return std::make_unique<base::EFOpenError>(message);
    if (kind == QLatin1String("EDatabaseError")) return std::make_unique<base::EDatabaseError>(message);
    return std::make_unique<std::runtime_error>(message);
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. TApplication's error counters run on through the whole program, so the
// tests compare them with a value taken beforehand, not with fixed numbers.
class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    // The folder goes, the name is cut at its first dot, the first character stays as it is and
    // the rest becomes lower case. So "MixedCase.Bin" gives "MixedCase" and then "Mixedcase",
    // "/opt/my.tool.exe" gives "my", and ".hidden" gives an empty title.
    void titleFollowsTheExecutableName_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::newRow("upper case with extension") << "C:/Prog/PICTURES.EXE"
                                                   << "Pictures";
        QTest::newRow("cut at the first dot") << "/opt/my.tool.exe"
                                              << "my";
        QTest::newRow("two parts") << "my.tool"
                                   << "my";
        QTest::newRow("first character keeps its case") << "/usr/bin/vimbrola"
                                                        << "vimbrola";
        QTest::newRow("mixed case") << "MixedCase.Bin"
                                    << "Mixedcase";
        QTest::newRow("non-ASCII") << "/tmp/ÉCOLE.EXE"
                                   << "École";
        QTest::newRow("nothing before the dot") << "/home/u/.hidden"
                                                << "";
    }
    void titleFollowsTheExecutableName() {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QCOMPARE(TApplication::titleFromFileName(fileName), title);
    }

    void runningTitleComesFromThisExecutable() {
        // Tied to the name of the test's executable, as is the text in
        // fatalBoxHasItsOwnCaptionAndNoOwner: renaming the program means changing both.
        QCOMPARE(TApplication::title(), QStringLiteral("controls_application_test"));
    }

    // In these rows the last character's code decides. The full stop is 46, and a stop is added
    // only after a higher code: the slash (47), digits, colon, question mark and letters get one,
    // while the hyphen (45), comma, bracket, quotation mark, exclamation mark and blank do not. An
    // empty message stays empty.
    void fullStopRule_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot open file /x/Immagini.cds"
                                << "Cannot open file /x/Immagini.cds.";
        QTest::newRow("digit") << "record 12"
                               << "record 12.";
        QTest::newRow("question mark") << "Delete record?"
                                       << "Delete record?.";
        QTest::newRow("colon") << "failed:"
                               << "failed:.";
        QTest::newRow("slash, code 47") << "/"
                                        << "/.";
        QTest::newRow("non-ASCII letter") << "città"
                                          << "città.";
        QTest::newRow("full stop") << "done."
                                   << "done.";
        QTest::newRow("hyphen, code 45") << "a-"
                                         << "a-";
        QTest::newRow("exclamation") << "wow!"
                                     << "wow!";
        QTest::newRow("bracket") << "(x)"
                                 << "(x)";
        QTest::newRow("quotation mark") << "'Name'"
                                        << "'Name'";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("blank") << "a "
                               << "a ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStopRule() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TApplication::withFullStop(message), shown);
    }

    void errorBoxShowsTheMessageWithTheTitle() {
        // Must exist before the error is shown: the call below returns only when the box closes,
        // and nobody else would close it.
        ModalBoxAnswerer boxes;
        const int before = TApplication::reportedErrorCount();
        TApplication::showException(base::EFOpenError("Cannot open file /tmp/Immagini.cds"));
        // A failed QCOMPARE leaves the test function, so this also guards first() below against an
        // empty list.
        QCOMPARE(boxes.seen.size(), 1);
        const ModalBoxAnswerer::Seen& box = boxes.seen.first();
        QCOMPARE(box.caption, TApplication::title());
        QCOMPARE(box.text, QStringLiteral("Cannot open file /tmp/Immagini.cds."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(box.applicationModal);
        QCOMPARE(TApplication::reportedErrorCount(), before + 1);
    }

    void outOfMemoryHasAReadableText() {
        // The text of std::bad_alloc's what() differs between standard libraries, so the box needs
        // a wording of its own.
        QCOMPARE(TApplication::errorBoxText(std::bad_alloc()), QStringLiteral("Out of memory."));
    }

    void errorEscapingAHandlerIsShownAndTheProgramGoesOn() {
        ModalBoxAnswerer boxes;
        ThrowingObject object;
        const int escapedBefore = TApplication::escapedErrorCount();
        // A sent event is delivered before sendEvent returns and may live on the stack. The posted
        // one below must come from the heap, because Qt takes ownership and deletes it after
        // delivery.
        QEvent sent(ThrowingObject::eventType());
        QCoreApplication::sendEvent(&object, &sent);
        QCoreApplication::postEvent(&object, new QEvent(ThrowingObject::eventType()));
        // The posted event is delivered only while this wait runs the event loop; the sent one has
        // already counted as the first.
        QTRY_COMPARE(object.events, 2);
        QCOMPARE(boxes.texts(),
                 QStringList(2, QStringLiteral("ClientDataSet1: Cannot perform this operation on a closed dataset.")));
        QCOMPARE(TApplication::escapedErrorCount(), escapedBefore + 2);
    }

    // What handlers use to keep their errors in their own frame: the failed action's repair runs
    // before the box opens; anything thrown is shown, an unknown kind with a general text.
    void reportErrorsShowsWhatTheActionThrows_data() {
        QTest::addColumn<int>("thrown");  // 0: nothing, 1: a table error, 2: no std::exception
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("completes") << 0 << QStringList();
        QTest::newRow("table error") << 1 << QStringList{"ClientDataSet1: Not in edit or insert mode."};
        QTest::newRow("unknown kind") << 2 << QStringList{"Unknown error."};
    }
    void reportErrorsShowsWhatTheActionThrows() {
        QFETCH(int, thrown);
        QFETCH(QStringList, texts);
        ModalBoxAnswerer boxes;
        bool repaired = false;
        bool repairedBeforeTheBox = false;
        // Copies the flag while the box is still open, which is what proves the order. In the row
        // that throws nothing no box opens, so it stays false as expected.
        boxes.whileOpen = [&](QMessageBox&) { repairedBeforeTheBox = repaired; };
        const int escapedBefore = TApplication::escapedErrorCount();

        const bool completed = TApplication::reportErrors(
            [thrown] {
                if (thrown == 1) throw base::EDatabaseError("ClientDataSet1: Not in edit or insert mode");
                // An int has no what(), so no text can be taken from it.
                if (thrown == 2) throw 42;
            },
            [&] { repaired = true; });

        // The result tells the caller whether the action ran to its end.
        QCOMPARE(completed, thrown == 0);
        QCOMPARE(boxes.texts(), texts);
        QCOMPARE(repaired, thrown != 0);
        QCOMPARE(repairedBeforeTheBox, thrown != 0);
        // Errors caught by reportErrors never reach the last resort, so that counter must not
        // move.
        QCOMPARE(TApplication::escapedErrorCount(), escapedBefore);
    }

    void noSecondBoxWhileOneIsOpen() {
        ModalBoxAnswerer boxes;
        // Runs inside the first box's own event loop, so both calls come while that box is still
        // on the screen.
        boxes.whileOpen = [](QMessageBox&) {
            TApplication::showException(std::runtime_error("second"));
            TApplication::showException(std::runtime_error("third"));
        };
        const int before = TApplication::reportedErrorCount();
        TApplication::showException(std::runtime_error("first"));
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("first.")});
        // Errors that get no box are counted too: first, second and third make 3, though only one
        // box was seen.
        QCOMPARE(TApplication::reportedErrorCount(), before + 3);
    }

    // An error that must not be lost behind another (where a refused save put the records) waits
    // for the open box and is shown once it closes, once however often it came meanwhile.
    void errorShownInTurnWaitsForTheOpenBox() {
        ModalBoxAnswerer boxes;
        bool first = true;
        boxes.whileOpen = [&first](QMessageBox&) {
            // whileOpen runs again for the box that shows "kept". The exchange yields true only
            // the first time; without it that box would queue its own error anew and boxes would
            // keep coming.
            if (!std::exchange(first, false)) return;
            TApplication::showException(std::runtime_error("dropped"));
            for (int time = 0; time < 2; ++time)
                TApplication::showExceptionInTurn(std::make_exception_ptr(std::runtime_error("kept")));
        };
        const int before = TApplication::reportedErrorCount();
        TApplication::showException(std::runtime_error("first"));
        // When showException returns, the waiting error has not been shown yet; it comes from the
        // event loop, so the next check has to wait for it.
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("first.")});
        QTRY_COMPARE(boxes.texts(), (QStringList{QStringLiteral("first."), QStringLiteral("kept.")}));
        // Four reports for two boxes: "first", "dropped", and "kept" twice.
        QCOMPARE(TApplication::reportedErrorCount(), before + 4);
        // With no box open there is nothing to wait for: the error is shown before the call
        // returns, so the count below is checked without waiting.
        TApplication::showExceptionInTurn(std::make_exception_ptr(std::runtime_error("at once")));
        QCOMPARE(boxes.texts().size(), 3);
    }

    void queuedErrorIsShownAfterTheCurrentEvent() {
        ModalBoxAnswerer boxes;
        TApplication::postException(std::runtime_error("Bitmap image is not valid"));
        // queueErrors returns false when its action threw and true when it completed. Either way
        // the caller goes on without a box having opened.
        QVERIFY(!TApplication::queueErrors([] { throw std::bad_alloc(); }));
        QVERIFY(TApplication::queueErrors([] {}));
        // Nothing may show before the event loop runs. After that the two errors appear in the
        // order they were queued.
        QVERIFY(boxes.seen.isEmpty());
        QTRY_COMPARE(boxes.texts(), (QStringList{"Bitmap image is not valid.", "Out of memory."}));
    }

    // A repaint that fails every time must not open box after box: the same error is shown again
    // only after the user has done something, answering the box itself not counted.
    void repeatedQueuedErrorWaitsForUserInput() {
        ModalBoxAnswerer boxes;
        // Real key presses instead of the answerer's default click() on the button: they send
        // input events, which is what must not be mistaken for the user doing something.
        boxes.queue({"<Enter>", "<Enter>", "<Enter>"});
        QWidget target;
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        for (int repaint = 0; repaint < 3; ++repaint) {
            TApplication::postException(std::runtime_error("paint failed"));
            // Runs the loop until everything queued so far has been handled, so the second and
            // third post have had their chance to open a box before the count is checked.
            QVERIFY(deliverPostedEvents());
        }
        QCOMPARE(boxes.seen.size(), 1);
        // A different text is shown without waiting for input; only a repeat of the same one is
        // held back.
        TApplication::postException(std::runtime_error("another failure"));
        QTRY_COMPARE(boxes.seen.size(), 2);
        // Input to an ordinary widget lifts the hold, so the same text posted again opens the
        // third box.
        QTest::keyClick(&target, Qt::Key_Down);
        TApplication::postException(std::runtime_error("another failure"));
        QTRY_COMPARE(boxes.seen.size(), 3);
    }

    void boxCancelsTheMouseGrab() {
        ModalBoxAnswerer boxes;
        GrabbingWidget widget;
        widget.resize(40, 40);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTest::mousePress(&widget, Qt::LeftButton);
        // Makes sure the grab is really held; otherwise the check for no grabber further down
        // would pass without showing anything.
        QCOMPARE(QWidget::mouseGrabber(), &widget);
        TApplication::showException(std::runtime_error("x"));
        QVERIFY(widget.cancelled);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        // Ends the press begun above, so that no button stays held into the next test.
        QTest::mouseRelease(&widget, Qt::LeftButton);
    }

    // The control losing the focus fails: the focus goes back, one box, and the click that wanted
    // the focus does nothing.
    void clickAfterAFailedFocusChangeHasNoEffect() {
        ModalBoxAnswerer boxes;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* edit = new RefusingEdit(&window);
        auto* button = new QPushButton(QStringLiteral("Carica da disco"), &window);
        layout->addWidget(edit);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        // The edit must hold the focus before the click, or there would be no focus change for it
        // to refuse.
        QTRY_VERIFY(edit->hasFocus());
        QSignalSpy clicks(button, &QPushButton::clicked);

        // The press moves the focus to the button, the edit's focusOutEvent reports its error, and
        // the focus has to return. The release that follows must not count as a click.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(edit->hasFocus());
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("ClientDataSet1: Field 'Name' not found.")});

        // The counter-check: with the refusal off the same click works, so the 0 above came from
        // the refused focus change and not from a misplaced click, and nothing goes on blocking
        // the button. The spy counts from the start, so 1 means this click alone.
        edit->refuse = false;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(button->hasFocus());
    }

    // The text is the kind, the module and the address, then the message on a line of its own. The
    // address has at least eight upper-case hexadecimal digits, so 0x10 becomes 00000010 and
    // 0x1234abcd becomes 1234ABCD. A message that already ends in a full stop gets no second one,
    // and an empty one gets none, which leaves a blank line.
    void fatalErrorText_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<quintptr>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("engine error") << "EDBClient"
                                      << "Data packet is truncated" << quintptr(0)
                                      << "Exception EDBClient in module vimbrola at 00000000.\r\n"
                                         "Data packet is truncated.\r\n";
        QTest::newRow("already ends in a full stop")
            << "EFOpenError"
            << "Cannot open file x." << quintptr(0x1234abcd)
            << "Exception EFOpenError in module vimbrola at 1234ABCD.\r\nCannot open file x.\r\n";
        QTest::newRow("other endings still get one") << "EDatabaseError"
                                                     << "why?" << quintptr(0x10)
                                                     << "Exception EDatabaseError in module vimbrola at "
                                                        "00000010.\r\nwhy?.\r\n";
        QTest::newRow("empty message") << "EDatabaseError"
                                       << "" << quintptr(0)
                                       << "Exception EDatabaseError in module vimbrola at 00000000.\r\n\r\n";
        QTest::newRow("standard exception") << "std::runtime_error"
                                            << "boom" << quintptr(0)
                                            << "Exception std::runtime_error in module vimbrola at "
                                               "00000000.\r\nboom.\r\n";
    }
    void fatalErrorText() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(quintptr, address);
        QFETCH(QString, text);
        // The error is passed on as a plain std::exception, so the kind shown in the text has to
        // come from the object's real type.
        const std::unique_ptr<std::exception> error = makeError(kind, message.toStdString());
        QCOMPARE(TApplication::fatalErrorText(*error, QStringLiteral("vimbrola"), address), text);
    }

    // A column's name from a crafted packet reaches both boxes as it is, never as markup.
    void boxesShowMessagesFromFilesAsPlainText() {
        catalogue::TClientDataSet table;
        table.setData(catalogue::SharedBytes(packetWithColumnNamed(kRichTextName)));
        std::string message;
        try {
            // The table is refused here and not in setData, which stands outside the try: an error
            // from there would escape the test.
            table.open();
        } catch (const base::EDBClient& error) {
            message = error.message();
        }
        // Guards the checks below: if opening succeeded, or the message stopped quoting the name,
        // no markup would reach the boxes and they would prove nothing.
        QVERIFY(message.find(kRichTextName) != std::string::npos);

        ModalBoxAnswerer boxes;
        QList<Qt::TextFormat> formats;
        // Read while each box is open, since the boxes are gone once the calls return.
        boxes.whileOpen = [&](QMessageBox& box) { formats << box.textFormat(); };
        TApplication::showException(base::EDBClient(message));
        TApplication::showFatalException(base::EDBClient(message));
        QCOMPARE(formats, (QList<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
        QVERIFY(boxes.texts().at(0).contains(QString::fromStdString(kRichTextName)));
    }

    void fatalBoxHasItsOwnCaptionAndNoOwner() {
        ModalBoxAnswerer boxes;
        TApplication::showFatalException(base::EDBClient("Data packet is truncated"));
        QCOMPARE(boxes.seen.size(), 1);
        const ModalBoxAnswerer::Seen& box = boxes.seen.first();
        QCOMPARE(box.caption, QStringLiteral("Application Error"));
        // No address was passed, so it shows as zeros, and the module is this test's own
        // executable.
        QCOMPARE(box.text, QStringLiteral("Exception EDBClient in module controls_application_test at "
                                          "00000000.\r\nData packet is truncated.\r\n"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        QVERIFY(box.applicationModal);
        QVERIFY(!box.hasOwner);
    }
};

int main(int argc, char** argv) {
    // The tests need TApplication itself as the application object, because it catches what
    // escapes the handlers; the usual QTEST_MAIN would create a plain QApplication. It must exist
    // before the first test makes a widget or runs the event loop.
    TApplication application(argc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "application_test.moc"
