#pragma once

#include <QApplication>
#include <QString>

#include <cstdint>
#include <exception>

namespace controls {

// The application object: derives the title from the executable's name and shows every error that
// escapes the processing of an event in the application's error box, so that no exception ever
// crosses Qt's event loop.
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
    // Runs `action` and shows any error it raises in the error box at once. Event handlers use it
    // so that no exception unwinds through Qt's own frames: Qt Widgets is built without exception
    // support, so its cleanups would be skipped. notify() stays the last resort.
    template <typename Action>
    static void reportErrors(Action&& action) {
        try {
            action();
        } catch (const std::exception& error) {
            showException(error);
        }
    }

    // Queues `error` for the error box, to be shown once the current event is done: for errors
    // caught where a modal box must not open (a repaint, a table notification). A queued error
    // whose text equals the last queued one is dropped until the user presses a key or a mouse
    // button, so that a repaint that fails every time shows its error once, not endlessly.
    static void postException(const std::exception& error);

    // Sent (not posted) to the widget holding the mouse grab before an error box opens; a control
    // that tracks a press (a repeating button, a drag) stops there. The grab itself is released
    // right after.
    static QEvent::Type cancelModeEvent();

    // The fatal error box's text: "Exception <class> in module <module> at <address>.\r\n"
    // followed by the message, a "." unless it is empty or already ends in one, and "\r\n".
    static QString fatalErrorText(const std::exception& error, const QString& moduleName,
                                  std::uintptr_t address);
    // The class name shown for `error`: base::Exception's own, otherwise the demangled type name.
    static QString exceptionClassName(const std::exception& error);
    // Shows the fatal error box ("Application Error", OK, no owner) for an error that ended the
    // start-up. The caller then ends the program with exit code 1.
    static void showFatalException(const std::exception& error);

    // How many errors went to the error box (shown or dropped); lets callers tell whether an
    // action reported a failure.
    static int reportedErrorCount();

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString title_;
    // Press events being delivered, innermost last: the error count when each began.
    QList<int> pressErrorMarks_;
};

}  // namespace controls
