#include "controls/TApplication.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <new>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#endif

#include "base/ErrorText.h"
#include "base/Exception.h"
#include "controls/Accessibility.h"
#include "controls/TaskBarEntry.h"

namespace controls {

namespace {

// The error box's bookkeeping lives outside the application object so that controls tested under
// a plain QApplication report their errors the same way.
struct ErrorBoxState {
    int reportedErrors = 0;
    int escapedErrors = 0;
    bool boxOpen = false;
    QStringList queued;
    QStringList waiting;  // errors that must not be dropped, to be shown once the open box closes
    QString lastQueued;
    bool deliveryScheduled = false;
    bool inputWatcherInstalled = false;
    QPointer<QWidget> pressedWidget;  // receiver of the press whose button is still down
};

ErrorBoxState& errorBoxState() {
    static ErrorBoxState state;
    return state;
}

bool isUserInput(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

// Under a plain QApplication nothing else sees the user's input, so a small filter forgets the last
// queued error there; TApplication::notify does it itself. Answering the error box does not count.
class InputWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (isUserInput(event) && !errorBoxState().boxOpen) errorBoxState().lastQueued.clear();
        return QObject::eventFilter(watched, event);
    }
};

void cancelMouseCapture() {
    ErrorBoxState& state = errorBoxState();
    QWidget* grabber = QWidget::mouseGrabber();
    for (QWidget* widget : {grabber, state.pressedWidget.data()}) {
        if (widget == nullptr) continue;
        QEvent cancelMode(TApplication::cancelModeEvent());
        QCoreApplication::sendEvent(widget, &cancelMode);
        if (widget == state.pressedWidget) state.pressedWidget = nullptr;
        if (widget == grabber) {
            grabber->releaseMouse();
            grabber = nullptr;
        }
    }
}

void showWaitingErrors();

void showErrorBox(const QString& text, bool mayDrop = true) {
    ErrorBoxState& state = errorBoxState();
    ++state.reportedErrors;
    if (state.boxOpen) {
        if (!mayDrop && !state.waiting.contains(text)) state.waiting.append(text);
        return;
    }
    cancelMouseCapture();

    QPointer<QWidget> activeWindow = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, TApplication::title(), text, QMessageBox::Ok);
    // Messages carry text from files (a column's name, a path): never to be taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    state.boxOpen = true;
    box.exec();
    state.boxOpen = false;
    if (!state.waiting.isEmpty() && QCoreApplication::instance() != nullptr)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &showWaitingErrors, Qt::QueuedConnection);
    // The focus itself stays with the window's focus widget, which a control that failed to
    // give up the focus has taken back in the meantime.
    if (activeWindow != nullptr && activeWindow->isVisible()) activeWindow->activateWindow();
}

void showWaitingErrors() {
    const QStringList texts = std::exchange(errorBoxState().waiting, {});
    // Each counted once, when it was reported.
    for (const QString& text : texts) {
        --errorBoxState().reportedErrors;
        showErrorBox(text, false);
    }
}

void deliverQueuedErrors() {
    ErrorBoxState& state = errorBoxState();
    state.deliveryScheduled = false;
    const QStringList texts = std::exchange(state.queued, {});
    for (const QString& text : texts) showErrorBox(text);
}

// Hands the error behind `error` to `deliver`; an error that is no std::exception stands for itself
// with a general text.
template <typename Deliver>
void withException(const std::exception_ptr& error, Deliver deliver) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        deliver(known);
    } catch (...) {
        deliver(std::runtime_error("Unknown error"));
    }
}

std::string demangled(const char* name) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && readable) return readable.get();
#endif
    return name;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The classic style draws what the window is designed around: raised buttons, etched group
    // frames with the caption on the line, sunken edges on the button-face colour.
    if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) setStyle(classic);
    title_ = titleFromFileName(applicationFilePath());
    showTitleInTaskBar(*this, title_);
    installAccessibleInterfaces();
    installEventFilter(this);
}

TApplication::~TApplication() = default;

TApplication* TApplication::instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

QString TApplication::titleFromFileName(const QString& fileName) {
    QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return name;
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::title() {
    if (TApplication* app = instance()) return app->title_;
    return titleFromFileName(QCoreApplication::applicationFilePath());
}

QString TApplication::withFullStop(const QString& message) {
    return QString::fromStdString(base::withFullStop(message.toStdString()));
}

QString TApplication::errorBoxText(const std::exception& error) {
    return QString::fromStdString(base::withFullStop(base::messageOf(error)));
}

void TApplication::showException(const std::exception& error) { showErrorBox(errorBoxText(error)); }

void TApplication::showException(const std::exception_ptr& error) {
    withException(error, [](const std::exception& known) { showException(known); });
}

void TApplication::showExceptionInTurn(const std::exception_ptr& error) {
    withException(error, [](const std::exception& known) { showErrorBox(errorBoxText(known), false); });
}

void TApplication::postException(const std::exception& error) {
    ErrorBoxState& state = errorBoxState();
    const QString text = errorBoxText(error);
    if (text == state.lastQueued && !text.isEmpty()) {
        ++state.reportedErrors;
        return;
    }
    state.lastQueued = text;
    if (!state.queued.contains(text)) state.queued.append(text);
    if (instance() == nullptr && !state.inputWatcherInstalled && QCoreApplication::instance() != nullptr) {
        state.inputWatcherInstalled = true;
        QCoreApplication::instance()->installEventFilter(new InputWatcher(QCoreApplication::instance()));
    }
    if (!state.deliveryScheduled && QCoreApplication::instance() != nullptr) {
        state.deliveryScheduled = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &deliverQueuedErrors, Qt::QueuedConnection);
    }
}

void TApplication::postException(const std::exception_ptr& error) {
    withException(error, [](const std::exception& known) { postException(known); });
}

QEvent::Type TApplication::cancelModeEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QString TApplication::exceptionClassName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const base::Exception*>(&error)) return QString::fromUtf8(own->className());
    return QString::fromStdString(demangled(typeid(error).name()));
}

QString TApplication::fatalErrorText(const std::exception& error, const QString& moduleName, std::uintptr_t address) {
    QString message = QString::fromUtf8(error.what());
    if (!message.isEmpty() && !message.endsWith(u'.')) message += u'.';
    return QStringLiteral("Exception %1 in module %2 at %3.\r\n%4\r\n")
        .arg(exceptionClassName(error), moduleName,
             QStringLiteral("%1").arg(static_cast<qulonglong>(address & 0xFFFFFFFFu), 8, 16, QChar(u'0')).toUpper(),
             message);
}

void TApplication::showFatalException(const std::exception& error) {
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Where the error arose is not known once it has been caught.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), fatalErrorText(error, module, 0),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

int TApplication::reportedErrorCount() { return errorBoxState().reportedErrors; }

int TApplication::escapedErrorCount() { return errorBoxState().escapedErrors; }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    ErrorBoxState& state = errorBoxState();
    const QEvent::Type type = event->type();
    const bool press =
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && receiver->isWidgetType();
    if (isUserInput(event) && !state.boxOpen) state.lastQueued.clear();
    if (press) {
        state.pressedWidget = static_cast<QWidget*>(receiver);
        pressErrorMarks_.append(state.reportedErrors);
    } else if (type == QEvent::MouseButtonRelease && QApplication::mouseButtons() == Qt::NoButton) {
        state.pressedWidget = nullptr;
    }
    struct PopMark {
        QList<int>* marks;
        ~PopMark() {
            if (marks != nullptr) marks->removeLast();
        }
    } popMark{press ? &pressErrorMarks_ : nullptr};

    bool result = true;
    // The last resort: the handlers catch their errors themselves, so that none unwinds through
    // Qt's frames; one that still arrives here is shown like theirs.
    if (const std::exception_ptr error = catchError([&] { result = QApplication::notify(receiver, event); })) {
        ++state.escapedErrors;
        showException(error);
    }
    return result;
}

bool TApplication::takeFocusOnLeftPress(QWidget& control, const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton || control.hasFocus()) return true;
    const int errorsBefore = reportedErrorCount();
    control.setFocus(Qt::MouseFocusReason);
    return reportedErrorCount() == errorsBefore;
}

bool TApplication::eventFilter(QObject* watched, QEvent* event) {
    // The press reaches the widget only after the focus has moved to it. When the control that lost
    // the focus reported an error, the focus went back and the click must have no further effect.
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && !pressErrorMarks_.isEmpty() &&
        pressErrorMarks_.last() != errorBoxState().reportedErrors) {
        errorBoxState().pressedWidget = nullptr;
        return true;
    }
    return QApplication::eventFilter(watched, event);
}

}  // namespace controls
