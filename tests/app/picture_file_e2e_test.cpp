// A picture put into the catalogue as a user does it, in the built program on an X server of its
// own (Xvfb) without a window manager, with real pointer clicks and key presses (XTest): Tab twice
// to "Carica da disco" before any click, Insert, Enter on the button, the path typed into the file
// dialog, Enter, Post. Then vimbrola-cds, from outside, finds the record: its path, its size and
// its pixels. Every step waits for what it can see: a window, the input focus, an answered ping,
// the file's size. Photographs (PNG, JPEG, WebP) go the same way. Closing the window in the middle
// of such an insert asks first.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Before Xlib, whose None is a macro.
#include "picture/BitmapDecoder.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "CatalogueFixture.h"
#include "ImageFiles.h"
#include "XTestInput.h"
#include "XvfbSession.h"

namespace {

void typeText(Display* display, const QString& text) {
    for (const QChar c : text) pressKey(display, c.unicode());  // Latin-1 characters are their own key symbols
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

// The program on the test's server with an empty catalogue, driven by XTest.
class Session {
public:
    explicit Session(const XvfbServer& server) : display_(server.connect()) {
        if (!vimbrola.copied || display_ == nullptr) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display(), &event, &error, &major, &minor)) return;
        QFile catalogueFile(vimbrola.cataloguePath);
        if (!catalogueFile.open(QIODevice::WriteOnly)) return;  // an empty catalogue
        catalogueFile.close();
        if (!vimbrola.start(server)) return;
        main = waitForWindow(display(), vimbrola.process, QStringLiteral("Vimbrola"));
        // Without a window manager the window takes the input focus itself when it first shows.
        if (main && !waitForFocus(display(), main->id)) main.reset();
    }

    Display* display() const { return display_.get(); }
    QString filePath(const QString& name) const { return vimbrola.directory.filePath(name); }
    // The window has handled everything sent to it so far (an error box would be open by then).
    bool settled() const { return answersPing(display(), main->id); }

    // The navigator's ten buttons share its 531 pixels from x = 2, y = 15 to 40; it never takes the
    // focus, so whatever has it keeps it.
    void clickNavigator(int index) const { clickAt(display(), main->position + QPoint(2 + index * 53 + 26, 27)); }

    // Insert, then Enter on "Carica da disco" (reached from the picture view by Tab twice, the first
    // time), the path typed into the dialog, Enter. Returns what went wrong, or an empty text.
    QString insertAndLoad(const QString& picturePath) {
        if (!onLoadButton_) {
            pressKey(display(), XK_Tab);
            pressKey(display(), XK_Tab);
            onLoadButton_ = true;
        }
        clickNavigator(4);  // Insert
        pressKey(display(), XK_Return);
        const std::optional<TopLevelWindow> dialog =
            waitForWindow(display(), vimbrola.process, QStringLiteral("Seleziona l'immagine"));
        if (!dialog) return QStringLiteral("the open dialog did not appear");
        // Keys go where the X input focus is; once the dialog has answered a ping it has handled
        // its showing, its name field focused.
        if (!waitForFocus(display(), dialog->id)) return QStringLiteral("the open dialog did not take the input focus");
        if (!answersPing(display(), dialog->id)) return QStringLiteral("the open dialog does not answer");
        typeText(display(), picturePath);
        pressKey(display(), XK_Return);
        if (!QTest::qWaitFor([&] { return !isViewable(display(), dialog->id); }, 30000))
            return QStringLiteral("the open dialog did not close");
        // The window answers once the load that followed the dialog is done.
        if (!settled()) return QStringLiteral("the window does not answer");
        return {};
    }

    int windowsNamed(const QString& name) const {
        if (!settled()) return -1;
        int named = 0;
        for (const TopLevelWindow& window : viewableTopLevelWindows(display())) named += window.name == name ? 1 : 0;
        return named;
    }

    // The records that vimbrola-cds lists, each split into its fields.
    QList<QStringList> listedRecords() const {
        int exitCode = -1;
        QList<QStringList> records;
        for (const QString& line : runCds({"list", vimbrola.cataloguePath}, exitCode).split(u'\n', Qt::SkipEmptyParts))
            records << line.split(u'\t');
        if (exitCode != 0) records << QStringList{QStringLiteral("list failed")};
        return records;
    }

    ProgramCopy vimbrola;
    std::optional<TopLevelWindow> main;

private:
    DisplayConnection display_;
    bool onLoadButton_ = false;
};

void writeFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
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
        Session session(server_);
        QVERIFY2(session.main, "no window named Vimbrola appeared");
        const QString picturePath = session.filePath(QStringLiteral("holiday.bmp"));
        const std::vector<std::uint8_t> bmp =
            makeBmp(64, 48, [](int x, int y) { return static_cast<std::uint32_t>(x * 4 << 16 | y * 5 << 8 | 0x40); });
        writeFile(picturePath, bmp);

        const QString problem = session.insertAndLoad(picturePath);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        session.clickNavigator(7);  // Post
        const QString& cataloguePath = session.vimbrola.cataloguePath;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cataloguePath).size() > 0, 30000);
        // The window is captioned "Vimbrola"; error boxes carry the title of the executable, "vimbrola".
        QCOMPARE(session.windowsNamed(QStringLiteral("Vimbrola")), 1);
        QCOMPARE(session.windowsNamed(QStringLiteral("vimbrola")), 0);  // no error box

        // Closing the window ends the program with 0; the post has already been saved.
        askToClose(session.display(), session.main->id);
        QVERIFY2(session.vimbrola.process.waitForFinished(20000),
                 "the program did not end after its window was closed");
        QCOMPARE(session.vimbrola.process.exitCode(), 0);

        const QList<QStringList> records = session.listedRecords();
        QCOMPARE(records.size(), 1);
        const QStringList& fields = records[0];
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields[1], picturePath);
        QCOMPARE(QString(fields[2]).remove(QRegularExpression(QStringLiteral("[^0-9]"))), QString::number(bmp.size()));
        QCOMPARE(fields[4], QStringLiteral("64x48x24"));

        int exitCode = -1;
        const QString exported = session.filePath(QStringLiteral("exported"));
        runCds({"export", cataloguePath, exported}, exitCode);
        QCOMPARE(exitCode, 0);
        const QImage original(picturePath);
        const QImage back(QDir(exported).filePath(QStringLiteral("0001.bmp")));
        QVERIFY(!original.isNull());
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));
    }

    // Photographs go through the same dialog: a PNG with an alpha channel, a JPEG whose EXIF
    // orientation turns it a quarter, a WebP. Each record keeps the file's path and length and a
    // bitmap with Qt's own decode of the file, turned, pixel for pixel.
    void loadPhotographsThroughTheDialog() {
        Session session(server_);
        QVERIFY2(session.main, "no window named Vimbrola appeared");
        const QImage opaque = imaging_testing::patternImage(9, 6, false);
        struct Photograph {
            QString name;
            imaging_testing::Bytes content;
            QString shape;
        };
        const QList<Photograph> photographs = {
            {QStringLiteral("translucent.png"),
             imaging_testing::encoded(imaging_testing::patternImage(9, 6, true), "png"), QStringLiteral("9x6x32")},
            {QStringLiteral("turned.jpg"),
             imaging_testing::withExifOrientation(imaging_testing::encoded(opaque, "jpeg"), 8),
             QStringLiteral("6x9x24")},
            {QStringLiteral("photo.webp"), imaging_testing::encoded(opaque, "webp"), QStringLiteral("9x6x24")},
        };
        for (qsizetype i = 0; i < photographs.size(); ++i) {
            const Photograph& photograph = photographs[i];
            QVERIFY(!photograph.content.empty());
            const QString path = session.filePath(photograph.name);
            writeFile(path, photograph.content);
            const QString problem = session.insertAndLoad(path);
            QVERIFY2(problem.isEmpty(), qPrintable(photograph.name + QStringLiteral(": ") + problem));
            session.clickNavigator(7);  // Post
            QTRY_COMPARE_WITH_TIMEOUT(session.listedRecords().size(), i + 1, 30000);
        }
        QCOMPARE(session.windowsNamed(QStringLiteral("Vimbrola")), 1);
        QCOMPARE(session.windowsNamed(QStringLiteral("vimbrola")), 0);  // no error box
        askToClose(session.display(), session.main->id);
        QVERIFY2(session.vimbrola.process.waitForFinished(20000), "the program did not end");

        const QList<QStringList> records = session.listedRecords();
        QCOMPARE(records.size(), photographs.size());
        int exitCode = -1;
        const QString exported = session.filePath(QStringLiteral("exported"));
        runCds({"export", session.vimbrola.cataloguePath, exported}, exitCode);
        QCOMPARE(exitCode, 0);
        // Each insert went before the record that was current: the last photograph is the first record.
        for (qsizetype i = 0; i < photographs.size(); ++i) {
            const Photograph& photograph = photographs[photographs.size() - 1 - i];
            const QString path = session.filePath(photograph.name);
            QCOMPARE(records[i].value(1), path);
            QCOMPARE(QString(records[i].value(2)).remove(QRegularExpression(QStringLiteral("[^0-9]"))),
                     QString::number(photograph.content.size()));
            QCOMPARE(records[i].value(4), photograph.shape);

            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32);
            QFile file(QDir(exported).filePath(QStringLiteral("000%1.bmp").arg(i + 1)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const picture::Bitmap stored = picture::decodeBitmap(
                {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
            QCOMPARE(QSize(stored.width(), stored.height()), expected.size());
            const int bytesPerPixel = stored.bitsPerPixel() / 8;
            for (int y = 0; y < stored.height(); ++y) {
                for (int x = 0; x < stored.width(); ++x) {
                    const std::uint8_t* pixel = stored.row(y) + x * bytesPerPixel;
                    const QRgb value = qRgba(pixel[2], pixel[1], pixel[0], bytesPerPixel == 4 ? pixel[3] : 255);
                    if (value != expected.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("%1 differs at %2, %3").arg(photograph.name).arg(x).arg(y)));
                }
            }
        }
    }

    // Closing the window during an insert with a loaded picture asks "Conferma": Enter ("S\u00ec", the
    // default) posts the record and ends once it is saved; Tab and Space ("No") drop it; Esc
    // ("Annulla") keeps the window and the insert, which a Post then stores.
    void closingDuringAnInsertAsks_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("post") << QStringLiteral("S\u00ec");
        QTest::newRow("discard") << QStringLiteral("No");
        QTest::newRow("go back") << QStringLiteral("Annulla");
    }
    void closingDuringAnInsertAsks() {
        QFETCH(QString, answer);
        Session session(server_);
        QVERIFY2(session.main, "no window named Vimbrola appeared");
        const QString picturePath = session.filePath(QStringLiteral("closing.bmp"));
        writeFile(picturePath, makeBmp(20, 10, 0x884422));
        const QString problem = session.insertAndLoad(picturePath);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        askToClose(session.display(), session.main->id);
        const std::optional<TopLevelWindow> box =
            waitForWindow(session.display(), session.vimbrola.process, QStringLiteral("Conferma"));
        QVERIFY2(box, "no box asked before the window closed");
        QVERIFY2(waitForFocus(session.display(), box->id), "the box did not take the input focus");
        QVERIFY2(answersPing(session.display(), box->id), "the box does not answer");
        if (answer == QLatin1String("No")) {
            pressKey(session.display(), XK_Tab);
            pressKey(session.display(), XK_space);
        } else {
            pressKey(session.display(), answer == QLatin1String("Annulla") ? XK_Escape : XK_Return);
        }
        if (answer == QLatin1String("Annulla")) {
            QVERIFY(QTest::qWaitFor([&] { return !isViewable(session.display(), box->id); }, 30000));
            QVERIFY(session.settled());
            QCOMPARE(session.vimbrola.process.state(), QProcess::Running);
            QVERIFY(session.listedRecords().isEmpty());
            session.clickNavigator(7);  // Post
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(session.vimbrola.cataloguePath).size() > 0, 30000);
            askToClose(session.display(), session.main->id);  // nothing left to ask about
        }
        QVERIFY2(session.vimbrola.process.waitForFinished(20000), "the program did not end");
        QCOMPARE(session.vimbrola.process.exitCode(), 0);

        const QList<QStringList> records = session.listedRecords();
        if (answer == QLatin1String("No")) {
            QVERIFY(records.isEmpty());
        } else {
            QCOMPARE(records.size(), 1);
            QCOMPARE(records[0].value(1), picturePath);
            QCOMPARE(records[0].value(4), QStringLiteral("20x10x24"));
        }
    }

private:
    XvfbServer server_;
};

QTEST_GUILESS_MAIN(EndToEndPictureTest)
#include "picture_file_e2e_test.moc"
