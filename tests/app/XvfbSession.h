#pragma once

// For the end-to-end tests: an X server of the test's own (Xvfb), the built program started on it
// as a user starts it, and a look at its top-level windows from outside.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

struct TopLevelWindow {
    Window id = 0;
    QString name;
    QSize size;
    QPoint position;
};

inline int ignoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while we look

// The mapped windows directly under the root, with their names and sizes.
inline QList<TopLevelWindow> viewableTopLevelWindows(Display* display) {
    QList<TopLevelWindow> result;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return result;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        TopLevelWindow window{
            children[i], {}, QSize(attributes.width, attributes.height), QPoint(attributes.x, attributes.y)};
        XTextProperty name{};
        if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
            window.name = QString::fromUtf8(reinterpret_cast<const char*>(name.value), static_cast<int>(name.nitems));
            XFree(name.value);
        }
        result << window;
    }
    if (children != nullptr) XFree(children);
    return result;
}

inline void askToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Whether `window` shows a pixel of `colour` (0xRRGGBB) on the screen.
inline bool showsColour(Display* display, Window window, QSize size, unsigned long colour) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned int>(size.width()),
                              static_cast<unsigned int>(size.height()), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool found = false;
    for (int y = 0; y < size.height() && !found; ++y)
        for (int x = 0; x < size.width() && !found; ++x) found = (XGetPixel(image, x, y) & 0xFFFFFF) == colour;
    XDestroyImage(image);
    return found;
}

// Sends `window` the window manager's ping and waits for the program's answer to the root window.
// The program answers from its event loop once it has read the X events sent before the ping and
// handled what it had queued itself: an error queued for the error box has opened that box by then.
inline bool answersPing(Display* display, Window window) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return QTest::qWaitFor(
        [&] {
            while (XPending(display) > 0) {
                XEvent reply{};
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.window == root &&
                    reply.xclient.message_type == protocols && static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                    static_cast<Window>(reply.xclient.data.l[2]) == window)
                    return true;
            }
            return false;
        },
        10000);
}

using DisplayConnection = std::unique_ptr<Display, int (*)(Display*)>;

// An Xvfb server for the lifetime of the object.
class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    // Starts the server; returns what went wrong, or an empty text.
    QString start() {
        server_.setProgram(QStringLiteral(XVFB_PROGRAM));
        // No reset when the last client leaves: one that connects meanwhile, as the next test's
        // connection or the program may, would be closed by it.
        server_.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-noreset", "-nolisten", "tcp"});
        server_.start();
        if (!server_.waitForStarted(10000)) return QStringLiteral("Xvfb does not start");
        QString number;
        for (int wait = 0; wait < 100 && !number.contains(u'\n'); ++wait) {
            server_.waitForReadyRead(100);
            number += QString::fromLatin1(server_.readAllStandardOutput());
        }
        if (!number.contains(u'\n')) return QStringLiteral("Xvfb does not report its display");
        display_ = u':' + number.trimmed();
        return {};
    }

    void stop() {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(5000);
        }
    }

    // ":N", once started.
    const QString& display() const { return display_; }

    // A connection of the test's own; null when the server cannot be reached.
    DisplayConnection connect() const {
        DisplayConnection connection(XOpenDisplay(display_.toLatin1().constData()), XCloseDisplay);
        if (connection) XSetErrorHandler(ignoreXErrors);
        return connection;
    }

    // The environment for a client of this server: the system's, with DISPLAY set and Qt on X11.
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return environment;
    }

private:
    QProcess server_;
    QString display_;
};

// A copy of the built program (VIMBROLA_EXECUTABLE) in a directory of its own, where its catalogue
// is to be put, started as a user starts it.
struct ProgramCopy {
    // The copy is named `executable`: the program's title derives from that name.
    explicit ProgramCopy(const QString& executable = QStringLiteral("vimbrola"))
        : program(directory.filePath(executable)) {}

    QTemporaryDir directory;
    QString program;
    QString cataloguePath = directory.filePath(QStringLiteral("Immagini.cds"));
    bool copied = QFile::copy(QStringLiteral(VIMBROLA_EXECUTABLE), program);
    QProcess process;

    // Starts it on `server`, from another working directory: the catalogue is found beside it.
    bool start(const XvfbServer& server) {
        process.setProcessEnvironment(server.clientEnvironment());
        process.setWorkingDirectory(QDir::tempPath());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {});
        return process.waitForStarted(10000);
    }
};

// Waits up to 15 s for a viewable top-level window named `name` while `program` runs.
inline std::optional<TopLevelWindow> waitForWindow(Display* display, const QProcess& program, const QString& name) {
    for (int wait = 0; wait < 300 && program.state() == QProcess::Running; ++wait) {
        for (const TopLevelWindow& window : viewableTopLevelWindows(display))
            if (window.name == name) return window;
        QTest::qWait(50);
    }
    return std::nullopt;
}
