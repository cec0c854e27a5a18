// A picture put into the catalogue as a user does it, in the built program on an X server of its
// own (Xvfb), with real pointer clicks and key presses (XTest): Insert, "Carica da disco", the path
// typed into the file dialog, Enter, Post. Then vimbrola-cds, from outside, finds the record: its
// path, its size and its pixels.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "CatalogueFixture.h"
#include "XvfbSession.h"

namespace {

void clickAt(Display* display, QPoint point) {
    XTestFakeMotionEvent(display, -1, point.x(), point.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void pressKey(Display* display, KeySym keySym) {
    const KeyCode code = XKeysymToKeycode(display, keySym);
    // A character that is not the key's plain symbol needs Shift.
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keySym;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);
}

void typeText(Display* display, const QString& text) {
    for (const QChar c : text) {
        pressKey(display, c.unicode());  // Latin-1 characters are their own key symbols
        QTest::qWait(5);
    }
}

QString runCds(const QStringList& arguments, int& exitCode) {
    QProcess cds;
    cds.start(QStringLiteral(VIMBROLA_CDS), arguments);
    cds.waitForFinished(30000);
    exitCode = cds.exitCode();
    return QString::fromUtf8(cds.readAllStandardOutput());
}

}  // namespace

class EndToEndPictureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString problem = server_.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void loadPictureThroughTheDialogAndPost() {
        ProgramCopy vimbrola;
        QVERIFY(vimbrola.copied);
        const QTemporaryDir& directory = vimbrola.directory;
        const QString& cataloguePath = vimbrola.cataloguePath;
        QVERIFY(QFile(cataloguePath).open(QIODevice::WriteOnly));  // an empty catalogue
        const QString picturePath = directory.filePath(QStringLiteral("holiday.bmp"));
        const std::vector<std::uint8_t> bmp =
            makeBmp(64, 48, [](int x, int y) { return static_cast<std::uint32_t>(x * 4 << 16 | y * 5 << 8 | 0x40); });
        {
            QFile file(picturePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(bmp.data()), static_cast<qint64>(bmp.size()));
        }

        const DisplayConnection display = server_.connect();
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");
        int event = 0, error = 0, major = 0, minor = 0;
        QVERIFY2(XTestQueryExtension(display.get(), &event, &error, &major, &minor), "Xvfb has no XTest");
        QVERIFY(vimbrola.start(server_));

        const std::optional<TopLevelWindow> main =
            waitForWindow(display.get(), vimbrola.process, QStringLiteral("Vimbrola"));
        QVERIFY2(main, "no window named Vimbrola appeared");
        const auto waitForFocus = [&](Window window) {
            for (int wait = 0; wait < 200; ++wait) {
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(display.get(), &focus, &revert);
                if (focus == window) return;
                QTest::qWait(50);
            }
        };
        // Without a window manager the main window takes no input focus (it stays with the pointer's
        // window); a moment for it to settle before the first click.
        QTest::qWait(500);
        const QPoint origin = main->position;
        // The navigator's ten buttons share its 531 pixels from x = 2, y = 15 to 40; "Carica da
        // disco" lies at (8, 186) to (97, 211).
        const auto navigatorButton = [&](int index) { return origin + QPoint(2 + index * 53 + 26, 27); };
        clickAt(display.get(), navigatorButton(4));  // Insert
        QTest::qWait(200);
        clickAt(display.get(), origin + QPoint(52, 198));

        const std::optional<TopLevelWindow> dialog =
            waitForWindow(display.get(), vimbrola.process, QStringLiteral("Seleziona l'immagine"));
        QVERIFY2(dialog, "the open dialog did not appear");
        // Keys go where the X input focus is: wait until the dialog has it.
        waitForFocus(dialog->id);
        QTest::qWait(200);
        typeText(display.get(), picturePath);
        QTest::qWait(200);
        pressKey(display.get(), XK_Return);
        for (int wait = 0; wait < 100; ++wait) {
            bool open = false;
            for (const TopLevelWindow& window : viewableTopLevelWindows(display.get()))
                open = open || window.id == dialog->id;
            if (!open) break;
            QTest::qWait(50);
        }
        QTest::qWait(300);
        clickAt(display.get(), navigatorButton(7));  // Post
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cataloguePath).size() > 0, 20000);
        XTestFakeMotionEvent(display.get(), -1, 1000, 740, CurrentTime);  // no tool tip over the window
        XFlush(display.get());
        QTest::qWait(200);
        int named = 0;
        for (const TopLevelWindow& window : viewableTopLevelWindows(display.get()))
            named += window.name == QLatin1String("Vimbrola") ? 1 : 0;
        QCOMPARE(named, 1);  // no error box

        // Closing the window ends the program with 0; the post has already been saved.
        askToClose(display.get(), main->id);
        QVERIFY2(vimbrola.process.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.process.exitCode(), 0);

        int exitCode = -1;
        const QStringList lines = runCds({"list", cataloguePath}, exitCode).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(exitCode, 0);
        QCOMPARE(lines.size(), 1);
        const QStringList fields = lines[0].split(u'\t');
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields[1], picturePath);
        QCOMPARE(QString(fields[2]).remove(QRegularExpression(QStringLiteral("[^0-9]"))), QString::number(bmp.size()));
        QCOMPARE(fields[4], QStringLiteral("64x48x24"));

        const QString exported = directory.filePath(QStringLiteral("exported"));
        runCds({"export", cataloguePath, exported}, exitCode);
        QCOMPARE(exitCode, 0);
        const QImage original(picturePath);
        const QImage back(QDir(exported).filePath(QStringLiteral("0001.bmp")));
        QVERIFY(!original.isNull());
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));
    }

private:
    XvfbServer server_;
};

QTEST_GUILESS_MAIN(EndToEndPictureTest)
#include "picture_file_e2e_test.moc"
