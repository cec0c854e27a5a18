// The picture view and the real X11 clipboard, with the built program on an X server of its own
// (Xvfb) and xclip as the other program: a picture copied in the window is read by xclip as PNG
// with the stored pixels; a PNG that xclip offers is pasted into a record, a 4-bit BMP with its
// palette into the next, each posted and found in the catalogue by `vimbrola-cds export`, the BMP
// with its depth and palette.

// Before Xlib, whose macro None would clash with an enumerator of the picture library.
#include "PaletteBitmap.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>

#include "CatalogueFixture.h"
#include "XvfbSession.h"
#include "catalogue/CatalogueFile.h"

namespace {

std::uint32_t storedColour(int x, int y) {
    return static_cast<std::uint32_t>(x * 4) << 16 | static_cast<std::uint32_t>(y * 5) << 8 | 0x80;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Presses the keys down in order and lets them go in reverse, as a user types a combination, and
// returns once the program has read them: it answers a ping sent after them.
bool typeKeys(Display* display, Window window, std::initializer_list<KeySym> keys) {
    for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    XFlush(display);
    return answersPing(display, window);
}

}  // namespace

class ClipboardEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString failure = server_.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { server_.stop(); }

    void copyToAndPasteFromOtherPrograms() {
        ProgramCopy vimbrola;
        QVERIFY(vimbrola.copied);
        const QTemporaryDir& directory = vimbrola.directory;
        const QString& cataloguePath = vimbrola.cataloguePath;
        const std::vector<std::uint8_t> storedPicture = makeBmp(48, 36, storedColour);
        {
            CatalogueFixture writer;
            writer.fill({{storedPicture, "/pictures/one.bmp", 1}, {{}, "/pictures/two.bmp", 2}});
            catalogue::saveCatalogue(writer.table, cataloguePath.toStdString());
        }
        const QByteArray before = fileBytes(cataloguePath);

        const DisplayConnection display = server_.connect();
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");
        QVERIFY(vimbrola.start(server_));
        const std::optional<TopLevelWindow> window =
            waitForWindow(display.get(), vimbrola.process, QStringLiteral("Vimbrola"));
        QVERIFY2(window, "no window named Vimbrola appeared");
        // No window manager: the test gives the window the keyboard itself. The picture view has the
        // focus inside it from the start.
        XSetInputFocus(display.get(), window->id, RevertToPointerRoot, CurrentTime);
        XFlush(display.get());
        QVERIFY(answersPing(display.get(), window->id));

        const auto xclip = [&](const QStringList& arguments, QByteArray* output) {
            QProcess client;
            client.setProcessEnvironment(server_.clientEnvironment());
            client.start(QStringLiteral(XCLIP_PROGRAM), QStringList{"-selection", "clipboard"} + arguments);
            if (!client.waitForFinished(10000)) {
                client.kill();
                client.waitForFinished();
                return false;
            }
            if (output != nullptr) *output = client.readAllStandardOutput();
            return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
        };

        // Copy in the window, read from outside as PNG.
        QVERIFY(typeKeys(display.get(), window->id, {XK_Control_L, XK_c}));
        QByteArray png;
        QTRY_VERIFY_WITH_TIMEOUT(xclip({"-t", "image/png", "-o"}, &png) && !png.isEmpty(), 10000);
        const QImage copied = QImage::fromData(png, "PNG");
        QCOMPARE(copied.size(), QSize(48, 36));
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 48; ++x) QCOMPARE(copied.pixel(x, y), 0xFF000000u | storedColour(x, y));
        // Beside it, for windows of ours, the bitmap writer's exact bytes.
        QByteArray own;
        QVERIFY(xclip({"-t", "application/x-vimbrola-bmp", "-o"}, &own));
        const std::vector<std::uint8_t> written = picture::writeBitmap(picture::decodeBitmap(storedPicture));
        QCOMPARE(std::vector<std::uint8_t>(own.begin(), own.end()), written);
        QByteArray targets;

        // Another program offers a PNG; paste it into the first record, leave the view (Tab to the
        // grid) and move down: the record is posted and the catalogue saved.
        QImage offered(30, 20, QImage::Format_RGB32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) offered.setPixel(x, y, qRgb(255 - x * 8, y * 12, x * y));
        const QString offeredPath = directory.filePath(QStringLiteral("offered.png"));
        QVERIFY(offered.save(offeredPath, "PNG"));
        QProcess owner;
        owner.setProcessEnvironment(server_.clientEnvironment());
        owner.setStandardOutputFile(QProcess::nullDevice());  // it tells of every request it serves
        owner.setStandardErrorFile(QProcess::nullDevice());
        owner.start(QStringLiteral(XCLIP_PROGRAM),
                    {"-selection", "clipboard", "-t", "image/png", "-quiet", "-i", offeredPath});
        QVERIFY(owner.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(xclip({"-t", "TARGETS", "-o"}, &targets) && !targets.contains("x-vimbrola"), 10000);

        QVERIFY(typeKeys(display.get(), window->id, {XK_Control_L, XK_v}));
        for (int tab = 0; tab < 3; ++tab) QVERIFY(typeKeys(display.get(), window->id, {XK_Tab}));
        QVERIFY(typeKeys(display.get(), window->id, {XK_Down}));
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(cataloguePath) != before, 10000);
        const QByteArray afterPng = fileBytes(cataloguePath);
        owner.kill();
        owner.waitForFinished(5000);

        // Another program offers a 4-bit BMP; pasted into the second record (Tab from the grid to
        // the view), then posted by a move up in the grid.
        const std::vector<std::uint8_t> offeredBmp = fourBitBmp();
        const QString offeredBmpPath = directory.filePath(QStringLiteral("offered.bmp"));
        {
            QFile file(offeredBmpPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(offeredBmp.data()), static_cast<qint64>(offeredBmp.size()));
        }
        owner.start(QStringLiteral(XCLIP_PROGRAM),
                    {"-selection", "clipboard", "-t", "image/bmp", "-quiet", "-i", offeredBmpPath});
        QVERIFY(owner.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(xclip({"-t", "TARGETS", "-o"}, &targets) && targets.contains("image/bmp"), 10000);
        QVERIFY(typeKeys(display.get(), window->id, {XK_Tab}));
        QVERIFY(typeKeys(display.get(), window->id, {XK_Control_L, XK_v}));
        for (int tab = 0; tab < 3; ++tab) QVERIFY(typeKeys(display.get(), window->id, {XK_Tab}));
        QVERIFY(typeKeys(display.get(), window->id, {XK_Up}));
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(cataloguePath) != afterPng, 10000);

        askToClose(display.get(), window->id);
        QVERIFY2(vimbrola.process.waitForFinished(20000), "the program did not end after its window was closed");
        QCOMPARE(vimbrola.process.exitCode(), 0);
        owner.kill();
        owner.waitForFinished(5000);

        const QString exported = directory.filePath(QStringLiteral("exported"));
        QProcess cds;
        cds.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        cds.start(QStringLiteral(VIMBROLA_CDS_EXECUTABLE), {"export", cataloguePath, exported});
        QVERIFY(cds.waitForFinished(20000));
        QCOMPARE(cds.exitCode(), 0);
        const QByteArray bmp = fileBytes(QDir(exported).filePath(QStringLiteral("0001.bmp")));
        const picture::Bitmap pasted = picture::decodeBitmap(
            {reinterpret_cast<const std::uint8_t*>(bmp.constData()), static_cast<std::size_t>(bmp.size())});
        QCOMPARE(QSize(pasted.width(), pasted.height()), QSize(30, 20));
        QCOMPARE(pasted.bitsPerPixel(), 24);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) QCOMPARE(pasted.pixelArgb32(x, y), offered.pixel(x, y));

        const QByteArray second = fileBytes(QDir(exported).filePath(QStringLiteral("0002.bmp")));
        QCOMPARE(std::vector<std::uint8_t>(second.begin(), second.end()), offeredBmp);
        const picture::Bitmap pastedBmp = picture::decodeBitmap(
            {reinterpret_cast<const std::uint8_t*>(second.constData()), static_cast<std::size_t>(second.size())});
        QCOMPARE(pastedBmp.bitsPerPixel(), 4);
        QCOMPARE(pastedBmp.palette(), fourBitPalette());
    }

private:
    XvfbServer server_;
};

QTEST_GUILESS_MAIN(ClipboardEndToEndTest)
#include "clipboard_e2e_test.moc"
