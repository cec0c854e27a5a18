// The built program as a user starts it: a copy of the executable with a catalogue beside it, on an
// X server of its own (Xvfb). The window must appear without any error box and the program must end
// with exit code 0 when the window is closed, leaving the catalogue as it was.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueFile.h"

namespace {

struct TopLevelWindow {
    Window id = 0;
    QString name;
    QSize size;
    QPoint position;
};

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while we look

// The mapped windows directly under the root, with their names and sizes.
QList<TopLevelWindow> viewableTopLevelWindows(Display* display) {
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
        TopLevelWindow window{children[i], {}, QSize(attributes.width, attributes.height),
                              QPoint(attributes.x, attributes.y)};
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

// What a task bar reads: the window's icon name and the instance and class of its WM_CLASS.
QStringList taskBarProperties(Display* display, Window window) {
    QStringList result;
    Atom type = 0;
    int format = 0;
    unsigned long length = 0;
    unsigned long remaining = 0;
    unsigned char* iconName = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON_NAME", False), 0, 1024, False,
                       XInternAtom(display, "UTF8_STRING", False), &type, &format, &length, &remaining, &iconName);
    result << QString::fromUtf8(reinterpret_cast<const char*>(iconName), static_cast<int>(length));
    if (iconName != nullptr) XFree(iconName);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) != 0) {
        result << QString::fromLocal8Bit(hint.res_name) << QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return result;
}

QString desktopFileEntry(const QString& key) {
    QFile file(QStringLiteral(DESKTOP_FILE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(key + u'=')) return line.mid(key.size() + 1);
    }
    return {};
}

void askToClose(Display* display, Window window) {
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

// The mapped window named Vimbrola that `program` shows, once it appears within 15 seconds.
std::optional<TopLevelWindow> waitForMainWindow(Display* display, const QProcess& program) {
    for (int wait = 0; wait < 300 && program.state() == QProcess::Running; ++wait) {
        QTest::qWait(50);
        for (const TopLevelWindow& window : viewableTopLevelWindows(display))
            if (window.name == QLatin1String("Vimbrola")) return window;
    }
    return std::nullopt;
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        server_.setProgram(QStringLiteral(XVFB_PROGRAM));
        server_.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        server_.start();
        QVERIFY2(server_.waitForStarted(10000), "Xvfb does not start");
        QString number;
        for (int wait = 0; wait < 100 && !number.contains(u'\n'); ++wait) {
            server_.waitForReadyRead(100);
            number += QString::fromLatin1(server_.readAllStandardOutput());
        }
        QVERIFY2(number.contains(u'\n'), "Xvfb does not report its display");
        display_ = u':' + number.trimmed();
    }

    void cleanupTestCase() {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(5000);
        }
    }

    // The program's entry in the task bar shows the title derived from the executable's name; the
    // caption stays "Vimbrola".
    void showsTheWindowAndEndsWithZeroWhenClosed_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        QTest::newRow("vimbrola") << "vimbrola" << "vimbrola";  // the first character keeps its case
        QTest::newRow("PICTURES.EXE") << "PICTURES.EXE" << "Pictures";
    }
    void showsTheWindowAndEndsWithZeroWhenClosed() {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QTemporaryDir directory;
        const QString program = directory.filePath(executable);
        QVERIFY(QFile::copy(QStringLiteral(VIMBROLA_EXECUTABLE), program));
        const QString cataloguePath = directory.filePath(QStringLiteral("Immagini.cds"));
        {
            CatalogueFixture writer;
            writer.fill({{makeBmp(64, 48, 0xCC2200), "/pictures/one.bmp", 1234},
                         {makeBmp(32, 32, 0x0022CC), "/pictures/two.bmp", 5678},
                         {{}, "/pictures/three.bmp", 9}});
            catalogue::saveCatalogue(writer.table, cataloguePath.toStdString());
        }
        QFile catalogueFile(cataloguePath);
        QVERIFY(catalogueFile.open(QIODevice::ReadOnly));
        const QByteArray before = catalogueFile.readAll();
        catalogueFile.close();

        std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(display_.toLatin1().constData()),
                                                             XCloseDisplay);
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");
        XSetErrorHandler(ignoreXErrors);

        QProcess vimbrola;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        vimbrola.setProcessEnvironment(environment);
        vimbrola.setWorkingDirectory(QDir::tempPath());  // the catalogue is found beside the program
        vimbrola.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vimbrola.start(program, {});
        QVERIFY(vimbrola.waitForStarted(10000));

        QList<TopLevelWindow> windows;
        const auto mainWindow = [&]() -> const TopLevelWindow* {
            for (const TopLevelWindow& window : windows)
                if (window.name == QLatin1String("Vimbrola")) return &window;
            return nullptr;
        };
        for (int wait = 0; wait < 300 && mainWindow() == nullptr; ++wait) {
            QTest::qWait(50);
            windows = viewableTopLevelWindows(display.get());
            QVERIFY2(vimbrola.state() == QProcess::Running, "the program ended before showing its window");
        }
        QVERIFY2(mainWindow() != nullptr, "no window named Vimbrola appeared");
        QCOMPARE(mainWindow()->size, QSize(535, 435));
        QCOMPARE(mainWindow()->position, QPoint(231, 185));  // it fits the screen where it was designed
        QCOMPARE(taskBarProperties(display.get(), mainWindow()->id), (QStringList{title, executable, title}));
        if (executable == QLatin1String("vimbrola"))
            QCOMPARE(desktopFileEntry(QStringLiteral("StartupWMClass")), title);
        QTest::qWait(200);
        windows = viewableTopLevelWindows(display.get());
        QCOMPARE(windows.size(), 1);  // no error box

        askToClose(display.get(), mainWindow()->id);
        QVERIFY2(vimbrola.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vimbrola.exitCode(), 0);

        QVERIFY(catalogueFile.open(QIODevice::ReadOnly));
        QCOMPARE(catalogueFile.readAll(), before);
    }

    // The copy that the Debian package installs, unpacked by the test command, which names its
    // vimbrola in VIMBROLA_INSTALLED_PROGRAM: on a user's first start it makes the user's empty
    // catalogue and opens it without an error box.
    void installedCopyMakesTheUsersCatalogue() {
        const QString program = qEnvironmentVariable("VIMBROLA_INSTALLED_PROGRAM");
        if (program.isEmpty()) QSKIP("VIMBROLA_INSTALLED_PROGRAM names no installed copy");
        QTemporaryDir dataHome;
        std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(display_.toLatin1().constData()),
                                                             XCloseDisplay);
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");
        XSetErrorHandler(ignoreXErrors);

        QProcess vimbrola;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        vimbrola.setProcessEnvironment(environment);
        vimbrola.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vimbrola.start(program, {});
        QVERIFY(vimbrola.waitForStarted(10000));
        const std::optional<TopLevelWindow> window = waitForMainWindow(display.get(), vimbrola);
        QVERIFY2(window.has_value(), "no window named Vimbrola appeared");
        QTest::qWait(200);
        QCOMPARE(viewableTopLevelWindows(display.get()).size(), 1);  // no error box

        askToClose(display.get(), window->id);
        QVERIFY2(vimbrola.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vimbrola.exitCode(), 0);
        const QFileInfo catalogue(dataHome.filePath(QStringLiteral("vimbrola/Immagini.cds")));
        QVERIFY(catalogue.isFile());
        QCOMPARE(catalogue.size(), 0);
    }

private:
    QProcess server_;
    QString display_;
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "e2e_test.moc"
