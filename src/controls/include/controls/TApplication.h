#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <utility>

class QMouseEvent;

namespace controls {

// The application object: derives the title from the executable's name and shows the errors of
// the event handlers in the application's error box. The handlers catch their errors in their own
// frames (reportErrors and its kin); notify() catches whatever still escapes, so that no exception
// ever crosses Qt's event loop.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The running TApplication, or nullptr when the application object is another kind.
    static TApplication* instance();

    // The title rule: the file name without its directory, cut before its first ".", every
    // character after the first in lower case ("PICTURES.EXE" -> "Pictures", "my.tool" -> "my").
    static QString titleFromFileName(const QString& fileName);
    // The title of the running program, derived once from the executable's name.
    static QString title();

    // The error box's full-stop rule: a "." is appended when the message is not empty and the code
    // of its last character is greater than that of "." (46).
    static QString withFullStop(const QString& message);
    // The text that the error box shows for `error`.
    static QString errorBoxText(const std::exception& error);

    // Shows `error` in the application's error box now: cancels any mouse grab, then opens a
    // modal critical box with a single OK, captioned with the title. While a box is open, further
    // errors are dropped, so that a failing timer or repaint behind it cannot stack up boxes.
    static void showException(const std::exception& error);
    // The same for an error caught as a pointer; one that is no std::exception shows as
    // "Unknown error". A null pointer shows nothing.
    static void showException(const std::exception_ptr& error);
    // The same, except that while a box is open the error waits for it to close instead of being
    // dropped: for an error that tells something no later one will (where a refused save put the
    // records).
    static void showExceptionInTurn(const std::exception_ptr& error);

    // Queues `error` for the error box, to be shown once the current event is done: for errors
    // caught where a modal box must not open (a repaint, a table notification). A queued error
    // whose text equals the last queued one is dropped until the user presses a key or a mouse
    // button, so that a repaint that fails every time shows its error once, not endlessly.
    static void postException(const std::exception& error);
    static void postException(const std::exception_ptr& error);

    // Runs `action` and returns what it threw, or nullptr. Qt Widgets is built without exception
    // support: an exception unwinding through its frames would skip their cleanups. So every event
    // handler and slot catches its errors in its own frame, through here or the helpers below;
    // notify() stays the last resort.
    template <typename Action>
    static std::exception_ptr catchError(Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    // Runs `action`; an error it raises is shown in the error box at once, after `recover` has put
    // back what the failed action leaves wrong (a press to end, the focus to take back). Returns
    // whether `action` completed.
    template <typename Action, typename Recover>
    static bool reportErrors(Action&& action, Recover&& recover) {
        const std::exception_ptr error = catchError(std::forward<Action>(action));
        if (!error) return true;
        std::forward<Recover>(recover)();
        showException(error);
        return false;
    }
    template <typename Action>
    static bool reportErrors(Action&& action) {
        return reportErrors(std::forward<Action>(action), [] {});
    }

    // For a control losing the focus: an error of `action` gives the focus back to `control`, then
    // goes to the error box; the click or key that moved the focus then has no further effect.
    template <typename Action>
    static bool reportFocusErrors(QWidget& control, Action&& action) {
        return reportErrors(std::forward<Action>(action), [&control] { control.setFocus(Qt::OtherFocusReason); });
    }

    // For a control that takes the focus by Tab and by a left click only (focus policy Qt::TabFocus,
    // so that Qt gives it none on a press of another button): a left press moves the focus to it
    // first. False when the press is to have no further effect, the control that had the focus
    // having failed to let it go.
    static bool takeFocusOnLeftPress(QWidget& control, const QMouseEvent& event);

    // Runs `action`; an error it raises is queued for the error box (postException). For repaints
    // and notifications, where a modal box must not open.
    template <typename Action>
    static bool queueErrors(Action&& action) {
        const std::exception_ptr error = catchError(std::forward<Action>(action));
        if (!error) return true;
        postException(error);
        return false;
    }

    // Sent (not posted) to the widget holding the mouse grab before an error box opens; a control
    // that tracks a press (a repeating button, a drag) stops there. The grab itself is released
    // right after.
    static QEvent::Type cancelModeEvent();

    // The fatal error box's text: "Exception <class> in module <module> at <address>.\r\n"
    // followed by the message, a "." unless it is empty or already ends in one, and "\r\n".
    static QString fatalErrorText(const std::exception& error, const QString& moduleName, std::uintptr_t address);
    // The class name shown for `error`: base::Exception's own, otherwise the demangled type name.
    static QString exceptionClassName(const std::exception& error);
    // Shows the fatal error box ("Application Error", OK, no owner) for an error that ended the
    // start-up. The caller then ends the program with exit code 1.
    static void showFatalException(const std::exception& error);

    // How many errors went to the error box (shown or dropped); lets callers tell whether an
    // action reported a failure.
    static int reportedErrorCount();
    // How many errors reached notify() because the handler that raised them did not catch them
    // itself; each one is a fault of that handler (see catchError).
    static int escapedErrorCount();

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString title_;
    // Press events being delivered, innermost last: the error count when each began.
    QList<int> pressErrorMarks_;
};

}  // namespace controls
