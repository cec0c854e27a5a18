// A picture put into the catalogue as a user does it, in the built program on an X server of its
// own (Xvfb) without a window manager, with real pointer clicks and key presses (XTest): Tab twice
// to "Carica da disco" before any click, Insert, Enter on the button, the path typed into the file
// dialog, Enter, Post. Then vimbrola-cds, from outside, finds the record: its path, its size and
// its pixels. Every step waits for what it can see: a window, the input focus, an answered ping,
// the file's size.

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
#include "XTestInput.h"
#include "XvfbSession.h"

namespace {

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
    for (const QChar c : text) pressKey(display, c.unicode());  // Latin-1 characters are their own key symbols
}

// Waits until `window` has the X input focus, where keys go.
bool waitForFocus(Display* display, Window window) {
    return QTest::qWaitFor(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == window;
        },
        30000);
}

bool isViewable(Display* display, Window window) {
    for (const TopLevelWindow& candidate : viewableTopLevelWindows(display))
        if (candidate.id == window) return true;
    return false;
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
        // Without a window manager the window takes the input focus itself when it first shows.
        QVERIFY2(waitForFocus(display.get(), main->id), "the window did not take the input focus");
        // From the picture view to "Salva su disco", then "Carica da disco", before any click.
        pressKey(display.get(), XK_Tab);
        pressKey(display.get(), XK_Tab);
        const QPoint origin = main->position;
        // The navigator's ten buttons share its 531 pixels from x = 2, y = 15 to 40; it never
        // takes the focus, so the button keeps it and the new record stays.
        const auto navigatorButton = [&](int index) { return origin + QPoint(2 + index * 53 + 26, 27); };
        clickAt(display.get(), navigatorButton(4));  // Insert
        pressKey(display.get(), XK_Return);

        const std::optional<TopLevelWindow> dialog =
            waitForWindow(display.get(), vimbrola.process, QStringLiteral("Seleziona l'immagine"));
        QVERIFY2(dialog, "the open dialog did not appear");
        // Keys go where the X input focus is; once the dialog has answered a ping it has handled
        // its showing, its name field focused.
        QVERIFY2(waitForFocus(display.get(), dialog->id), "the open dialog did not take the input focus");
        QVERIFY2(answersPing(display.get(), dialog->id), "the open dialog does not answer");
        typeText(display.get(), picturePath);
        pressKey(display.get(), XK_Return);
        QVERIFY2(QTest::qWaitFor([&] { return !isViewable(display.get(), dialog->id); }, 30000),
                 "the open dialog did not close");
        // The window answers once the load that followed the dialog is done.
        QVERIFY2(answersPing(display.get(), main->id), "the window does not answer");
        clickAt(display.get(), navigatorButton(7));  // Post
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cataloguePath).size() > 0, 30000);
        // An error box would have opened by the time the window answers.
        QVERIFY2(answersPing(display.get(), main->id), "the window does not answer");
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
