// Drag and drop between the built program and another one (dnd_peer, a plain Qt program of the
// test's own) on an X server of their own (Xvfb), with the pointer moved and pressed through XTest
// as a hand does it: files dragged onto the grid become records, one file dragged onto the picture
// view fills the record being inserted, and the picture dragged out of the view reaches the other
// program as an image and as a BMP file named after the record. vimbrola-cds finds the records from
// outside. Every step waits for what it can see: a window, a line of the other program, the file.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

#include "CatalogueFixture.h"
#include "XTestInput.h"
#include "XvfbSession.h"
#include "catalogue/CatalogueFile.h"

namespace {

void moveTo(Display* display, QPoint point) {
    XTestFakeMotionEvent(display, -1, point.x(), point.y(), CurrentTime);
    XFlush(display);
}

void setButton(Display* display, bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
}

// Moves the pointer from `from` to `to` in steps of a few pixels, as a hand does.
void glide(Display* display, QPoint from, QPoint to) {
    const QPoint way = to - from;
    const int steps = std::max(1, std::max(std::abs(way.x()), std::abs(way.y())) / 8);
    for (int step = 1; step <= steps; ++step) moveTo(display, from + way * step / steps);
}

// The other program, and the lines it has written so far.
class Peer {
public:
    bool start(const XvfbServer& server, const QStringList& arguments) {
        process_.setProcessEnvironment(server.clientEnvironment());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(DND_PEER), arguments);
        return process_.waitForStarted(10000);
    }
    ~Peer() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    // The lines written so far.
    QStringList lines() {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_.split(u'\n', Qt::SkipEmptyParts);
    }
    int count(const QString& line) {
        const QStringList written = lines();
        return static_cast<int>(std::count(written.begin(), written.end(), line));
    }
    // The first line that starts with `prefix`; empty when there is none yet.
    QString lineStarting(const QString& prefix) {
        for (const QString& line : lines())
            if (line.startsWith(prefix)) return line;
        return {};
    }
    bool waitFor(const QString& line) {
        return QTest::qWaitFor([&] { return count(line) > 0; }, 30000);
    }
    const QProcess& process() const { return process_; }

private:
    QProcess process_;
    QString output_;
};

QString runCds(const QStringList& arguments) {
    QProcess cds;
    cds.start(QStringLiteral(VIMBROLA_CDS), arguments);
    cds.waitForFinished(30000);
    return cds.exitCode() == 0 ? QString::fromUtf8(cds.readAllStandardOutput()) : QStringLiteral("list failed");
}

QList<QStringList> listedRecords(const QString& catalogue) {
    QList<QStringList> records;
    for (const QString& line : runCds({"list", catalogue}).split(u'\n', Qt::SkipEmptyParts))
        records << line.split(u'\t');
    return records;
}

void writeFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::uint32_t gradient(int x, int y) {
    return static_cast<std::uint32_t>(x * 4) << 16 | static_cast<std::uint32_t>(y * 5) << 8 | 0x30;
}

// The program on the test's server, with the catalogue it is given, its cache folder a temporary one.
class Session {
public:
    Session(const XvfbServer& server, const std::vector<CatalogueFixture::Record>& records)
        : display_(server.connect()) {
        if (!vimbrola.copied || display_ == nullptr) return;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display(), &event, &error, &major, &minor)) return;
        CatalogueFixture writer;
        writer.fill(records);
        (void)catalogue::saveCatalogue(writer.table, vimbrola.cataloguePath.toStdString());
        QProcessEnvironment environment = server.clientEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
        vimbrola.process.setProcessEnvironment(environment);
        vimbrola.process.setWorkingDirectory(QDir::tempPath());
        vimbrola.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vimbrola.process.start(vimbrola.program, {});
        if (!vimbrola.process.waitForStarted(10000)) return;
        main = waitForWindow(display(), vimbrola.process, QStringLiteral("Vimbrola"));
        if (main && !answersPing(display(), main->id)) main.reset();
    }
    ~Session() {
        if (main) askToClose(display(), main->id);
        if (!vimbrola.process.waitForFinished(20000)) vimbrola.process.kill();
    }

    Display* display() const { return display_.get(); }
    QString filePath(const QString& name) const { return vimbrola.directory.filePath(name); }
    // Points of the window on the screen: the grid's rows, the picture view's middle.
    QPoint gridPoint() const { return main->position + QPoint(267, 110); }
    QPoint viewPoint() const { return main->position + QPoint(267, 322); }
    void clickNavigator(int index) const { clickAt(display(), main->position + QPoint(2 + index * 53 + 26, 27)); }
    bool settled() const { return answersPing(display(), main->id); }
    QList<QStringList> records() const { return listedRecords(vimbrola.cataloguePath); }
    int windowsNamed(const QString& name) const {
        if (!settled()) return -1;
        int named = 0;
        for (const TopLevelWindow& window : viewableTopLevelWindows(display())) named += window.name == name ? 1 : 0;
        return named;
    }

    // Drags the files from a window of the other program onto `target`, and drops them once the
    // program here has taken the drag. Returns what went wrong, or an empty text.
    QString dragFilesOnto(const XvfbServer& server, const QStringList& files, QPoint target) {
        Peer source;
        if (!source.start(server, QStringList{"source", "800", "40"} + files))
            return QStringLiteral("dnd_peer does not start");
        const std::optional<TopLevelWindow> window =
            waitForWindow(display(), source.process(), QStringLiteral("dnd-source"));
        if (!window || !answersPing(display(), window->id)) return QStringLiteral("no dnd-source window");
        const QPoint start = window->position + QPoint(100, 100);
        moveTo(display(), start);
        setButton(display(), true);
        glide(display(), start, start + QPoint(16, 0));
        if (!source.waitFor(QStringLiteral("drag started"))) {
            setButton(display(), false);
            return QStringLiteral("the drag did not start");
        }
        glide(display(), start + QPoint(16, 0), target);
        // Each move sends the target the pointer's place, to which it answers; the drag knows once
        // it has taken it.
        int wiggle = 0;
        const bool taken = QTest::qWaitFor(
            [&] {
                moveTo(display(), target + QPoint(++wiggle % 2, 0));
                return source.count(QStringLiteral("action 1")) > 0;
            },
            30000);
        setButton(display(), false);
        if (!taken) return QStringLiteral("the window did not take the drag");
        if (!source.waitFor(QStringLiteral("drag ended 1"))) return QStringLiteral("the drop did not end as a copy");
        if (!settled()) return QStringLiteral("the window does not answer");
        return {};
    }

    ProgramCopy vimbrola;
    QTemporaryDir cache;
    std::optional<TopLevelWindow> main;

private:
    DisplayConnection display_;
};

}  // namespace

class DragAndDropEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString problem = server_.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { server_.stop(); }

    // Two pictures and a text file dragged onto the grid: the pictures are added in the order
    // dragged, after the stored record, and one box names the text file.
    void filesDraggedOntoTheGrid() {
        Session session(server_, {{makeBmp(10, 10), "/pictures/stored.bmp", 1}});
        QVERIFY2(session.main, "no window named Vimbrola appeared");
        const QString first = session.filePath(QStringLiteral("first.bmp"));
        const QString second = session.filePath(QStringLiteral("second.bmp"));
        const QString text = session.filePath(QStringLiteral("notes.txt"));
        writeFile(first, makeBmp(30, 20, gradient));
        writeFile(second, makeBmp(7, 9, 0x00FF00));
        writeFile(text, {'h', 'i'});

        const QString problem = session.dragFilesOnto(server_, {first, text, second}, session.gridPoint());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QTRY_COMPARE_WITH_TIMEOUT(session.records().size(), 3, 30000);
        const QList<QStringList> records = session.records();
        QCOMPARE(records[1].value(1), first);
        QCOMPARE(records[1].value(4), QStringLiteral("30x20x24"));
        QCOMPARE(QString(records[1].value(2)).remove(QRegularExpression(QStringLiteral("[^0-9]"))),
                 QString::number(QFileInfo(first).size()));
        QCOMPARE(records[2].value(1), second);
        QCOMPARE(records[2].value(4), QStringLiteral("7x9x24"));
        // The box about the text file, captioned with the program's title, answered by Enter; the
        // progress box is gone by then.
        const std::optional<TopLevelWindow> box =
            waitForWindow(session.display(), session.vimbrola.process, QStringLiteral("vimbrola"));
        QVERIFY2(box, "no box named the file that was not added");
        QVERIFY(waitForFocus(session.display(), box->id));
        QVERIFY(answersPing(session.display(), box->id));
        pressKey(session.display(), XK_Return);
        QTRY_COMPARE_WITH_TIMEOUT(session.windowsNamed(QStringLiteral("vimbrola")), 0, 30000);
    }

    // One file dragged onto the picture view during an insert: Post stores it with its path.
    void aFileDraggedOntoThePictureView() {
        Session session(server_, {});
        QVERIFY2(session.main, "no window named Vimbrola appeared");
        const QString picture = session.filePath(QStringLiteral("view.bmp"));
        writeFile(picture, makeBmp(16, 12, gradient));
        session.clickNavigator(4);  // Insert
        QVERIFY(session.settled());
        const QString problem = session.dragFilesOnto(server_, {picture}, session.viewPoint());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        session.clickNavigator(7);  // Post
        QTRY_COMPARE_WITH_TIMEOUT(session.records().size(), 1, 30000);
        QCOMPARE(session.records()[0].value(1), picture);
        QCOMPARE(session.records()[0].value(4), QStringLiteral("16x12x24"));
        QCOMPARE(session.windowsNamed(QStringLiteral("vimbrola")), 0);  // no error box
    }

    // The stored picture dragged from the view onto the other program's window: it gets the image
    // and a file of the picture, named after the record, in the user's cache folder.
    void thePictureDraggedOutOfTheView() {
        const std::vector<std::uint8_t> stored = makeBmp(64, 48, gradient);
        Session session(server_, {{stored, "/home/anna/mare.bmp", 1}});
        QVERIFY2(session.main, "no window named Vimbrola appeared");
        Peer target;
        QVERIFY(target.start(server_, {"target", "800", "400"}));
        const std::optional<TopLevelWindow> window =
            waitForWindow(session.display(), target.process(), QStringLiteral("dnd-target"));
        QVERIFY2(window && answersPing(session.display(), window->id), "no dnd-target window");

        const QPoint start = session.viewPoint();
        const QPoint end = window->position + QPoint(100, 100);
        moveTo(session.display(), start);
        setButton(session.display(), true);
        glide(session.display(), start, end);
        // Two answers to the pointer's place over the target: the drag has heard the first by then.
        int wiggle = 0;
        const bool over = QTest::qWaitFor(
            [&] {
                moveTo(session.display(), end + QPoint(++wiggle % 2, 0));
                return target.count(QStringLiteral("over")) >= 2;
            },
            30000);
        setButton(session.display(), false);
        QVERIFY2(over, "the drag did not reach the other program");
        QVERIFY(target.waitFor(QStringLiteral("dropped")));
        QVERIFY(target.lineStarting(QStringLiteral("enter ")).contains(QStringLiteral("text/uri-list")));
        QCOMPARE(target.lineStarting(QStringLiteral("image ")), QStringLiteral("image 64x48"));

        const QString file = QUrl(target.lineStarting(QStringLiteral("url ")).mid(4)).toLocalFile();
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("mare.bmp"));
        QVERIFY2(file.startsWith(session.cache.path() + u'/'), qPrintable(file));
        QFile dragged(file);
        QVERIFY(dragged.open(QIODevice::ReadOnly));
        const QImage image = QImage::fromData(dragged.readAll(), "BMP");
        const QImage original = QImage::fromData(stored.data(), static_cast<int>(stored.size()), "BMP");
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(session.windowsNamed(QStringLiteral("vimbrola")), 0);  // no error box
        QCOMPARE(session.records().size(), 1);
    }

private:
    XvfbServer server_;
};

QTEST_GUILESS_MAIN(DragAndDropEndToEndTest)
#include "drag_and_drop_e2e_test.moc"
