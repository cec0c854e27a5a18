// The built program as a user starts it: a copy of the executable with a catalogue beside it, on an
// X server of its own (Xvfb). The window must appear without any error box and the program must end
// with exit code 0 when the window is closed, leaving the catalogue as it was.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "CatalogueFixture.h"
#include "XvfbSession.h"
#include "catalogue/CatalogueFile.h"

namespace {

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

QString desktopFileEntry(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(key + u'=')) return line.mid(key.size() + 1);
    }
    return {};
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString failure = server_.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { server_.stop(); }

    // The program's entry in the task bar shows the title derived from the executable's name; the
    // caption stays "Vimbrola".
    void showsTheWindowAndEndsWithZeroWhenClosed_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        QTest::newRow("vimbrola") << "vimbrola"
                                  << "vimbrola";  // the first character keeps its case
        QTest::newRow("PICTURES.EXE") << "PICTURES.EXE"
                                      << "Pictures";
    }
    void showsTheWindowAndEndsWithZeroWhenClosed() {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        ProgramCopy vimbrola(executable);
        QVERIFY(vimbrola.copied);
        const QString& cataloguePath = vimbrola.cataloguePath;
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

        const DisplayConnection display = server_.connect();
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");

        QVERIFY(vimbrola.start(server_));
        const std::optional<TopLevelWindow> mainWindow =
            waitForWindow(display.get(), vimbrola.process, QStringLiteral("Vimbrola"));
        QVERIFY2(vimbrola.process.state() == QProcess::Running, "the program ended before showing its window");
        QVERIFY2(mainWindow, "no window named Vimbrola appeared");
        QCOMPARE(mainWindow->size, QSize(535, 435));
        QCOMPARE(mainWindow->position, QPoint(231, 185));  // it fits the screen where it was designed
        QCOMPARE(taskBarProperties(display.get(), mainWindow->id), (QStringList{title, executable, title}));
        if (executable == QLatin1String("vimbrola"))
            QCOMPARE(desktopFileEntry(QStringLiteral(DESKTOP_FILE), QStringLiteral("StartupWMClass")), title);
        // Once the first record's picture is on the screen, an error of that first paint is queued.
        QVERIFY2(QTest::qWaitFor([&] { return showsColour(display.get(), mainWindow->id, mainWindow->size, 0xCC2200); },
                                 10000),
                 "the window does not show the first picture");
        QVERIFY2(answersPing(display.get(), mainWindow->id), "the program does not answer a ping");
        QCOMPARE(viewableTopLevelWindows(display.get()).size(), 1);  // no error box

        askToClose(display.get(), mainWindow->id);
        QVERIFY2(vimbrola.process.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vimbrola.process.exitCode(), 0);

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
        const DisplayConnection display = server_.connect();
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");

        QProcess vimbrola;
        QProcessEnvironment environment = server_.clientEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        vimbrola.setProcessEnvironment(environment);
        vimbrola.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vimbrola.start(program, {});
        QVERIFY(vimbrola.waitForStarted(10000));
        const std::optional<TopLevelWindow> window = waitForWindow(display.get(), vimbrola, QStringLiteral("Vimbrola"));
        QVERIFY2(window.has_value(), "no window named Vimbrola appeared");
        // No picture to wait for: the answer to a ping shows that what the program had queued is handled.
        QVERIFY2(answersPing(display.get(), window->id), "the program does not answer a ping");
        QCOMPARE(viewableTopLevelWindows(display.get()).size(), 1);  // no error box

        askToClose(display.get(), window->id);
        QVERIFY2(vimbrola.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vimbrola.exitCode(), 0);
        const QFileInfo catalogue(dataHome.filePath(QStringLiteral("vimbrola/Immagini.cds")));
        QVERIFY(catalogue.isFile());
        QCOMPARE(catalogue.size(), 0);
    }

    // A catalogue opened as a file manager opens it: by the installed desktop entry's command, with
    // the file in place of its %f. The window shows that catalogue's first picture, and the user's
    // own catalogue is left alone.
    void installedCopyOpensTheCatalogueOfItsDesktopEntry() {
        const QString program = qEnvironmentVariable("VIMBROLA_INSTALLED_PROGRAM");
        if (program.isEmpty()) QSKIP("VIMBROLA_INSTALLED_PROGRAM names no installed copy");
        const QString prefix = QFileInfo(program).absolutePath() + QStringLiteral("/..");
        QStringList command =
            desktopFileEntry(prefix + QStringLiteral("/share/applications/vimbrola.desktop"), QStringLiteral("Exec"))
                .split(u' ');
        QCOMPARE(command.value(0), QStringLiteral("vimbrola"));
        QVERIFY2(command.count(QStringLiteral("%f")) == 1, qPrintable(command.join(u' ')));
        QTemporaryDir scratch;
        const QString cataloguePath = scratch.filePath(QStringLiteral("holidays 2026.cds"));
        {
            CatalogueFixture writer;
            writer.fill({{makeBmp(64, 48, 0x00AA44), "/pictures/one.bmp", 1234}});
            catalogue::saveCatalogue(writer.table, cataloguePath.toStdString());
        }
        command.replace(command.indexOf(QStringLiteral("%f")), cataloguePath);
        const QString dataHome = scratch.filePath(QStringLiteral("data"));
        const DisplayConnection display = server_.connect();
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");

        QProcess vimbrola;
        QProcessEnvironment environment = server_.clientEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        vimbrola.setProcessEnvironment(environment);
        vimbrola.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vimbrola.start(program, command.mid(1));
        QVERIFY(vimbrola.waitForStarted(10000));
        const std::optional<TopLevelWindow> window = waitForWindow(display.get(), vimbrola, QStringLiteral("Vimbrola"));
        QVERIFY2(window.has_value(), "no window named Vimbrola appeared");
        QVERIFY2(QTest::qWaitFor([&] { return showsColour(display.get(), window->id, window->size, 0x00AA44); }, 10000),
                 "the window does not show the named catalogue's picture");
        QVERIFY2(answersPing(display.get(), window->id), "the program does not answer a ping");
        QCOMPARE(viewableTopLevelWindows(display.get()).size(), 1);  // no error box

        askToClose(display.get(), window->id);
        QVERIFY2(vimbrola.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(dataHome));
    }

private:
    XvfbServer server_;
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "e2e_test.moc"
