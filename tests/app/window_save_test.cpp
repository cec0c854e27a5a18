// The window saves in the background: a post or delete returns at once, the saves reach the file in
// order with the latest state winning, a failure reaches the error box once, and closing waits for a
// running save. The file system is watched through the window's seam. Also run under ThreadSanitizer.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "PostedEvents.h"
#include "Program.h"
#include "RecordingFileSystem.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "catalogue/CatalogueFile.h"
#include "controls/TApplication.h"
#include "controls/TDBNavigator.h"
#include "controls/TDBText.h"
#include "files/FileSystem.h"

using controls::TDBNavigator;
using files::testing::RecordingFileSystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return Bytes(bytes.begin(), bytes.end());
}

void writeCatalogue(const QString& path) {
    CatalogueFixture writer;
    writer.fill({{makeBmp(40, 30, 0xCC2200), "/pictures/one.bmp", 1234567}, {{}, "/pictures/two.bmp", 2048}});
    (void)catalogue::saveCatalogue(writer.table, path.toStdString());
}

// Opens the gate after a while, from another thread, as a slow disk would finish.
class DelayedOpening {
public:
    explicit DelayedOpening(RecordingFileSystem& fileSystem)
        : thread_([&fileSystem] {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              fileSystem.openGate();
          }) {}
    DelayedOpening(const DelayedOpening&) = delete;
    DelayedOpening& operator=(const DelayedOpening&) = delete;
    ~DelayedOpening() { thread_.join(); }

private:
    std::thread thread_;
};

// The window with its files going through the recording file system.
struct Window : WindowFixture {
    bool exposed = false;

    Window() {
        writeCatalogue(path);
        show(Files::Recorded);
        exposed = QTest::qWaitForWindowExposed(form.get());
    }

    // Renames the current record through the navigator's Edit and Post; returns the table's packet then.
    Bytes rename(const std::string& name) {
        click(TDBNavigator::nbEdit);
        form->ClientDataSet1Name.setAsString(name);
        click(TDBNavigator::nbPost);
        return table().dataPacket();
    }
    bool busyCursor() const {
        return form->testAttribute(Qt::WA_SetCursor) && form->cursor().shape() == Qt::BusyCursor;
    }
};

}  // namespace

class WindowSaveTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    // A program that ignores the lock changes the held file: a save that would copy from it is
    // refused and leaves the name as that program left it, the posted record is kept beside it,
    // where vimbrola-cds finds it, and what is read from the changed file says why it cannot be
    // shown. Nothing crashes, nothing of the changed file is shown or saved.
    void heldFileChangedBehindTheWindow_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("cut short") << QStringLiteral("cut");
        QTest::newRow("written in place") << QStringLiteral("write");
        QTest::newRow("truncated and rewritten") << QStringLiteral("rewrite");
    }
    void heldFileChangedBehindTheWindow() {
        QFETCH(QString, change);
        Window window;
        QFile file(window.path);
        const qint64 size = file.size();
        if (change == QStringLiteral("rewrite")) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(QByteArray(size, '\x5A')) == size);
        } else {
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (change == QStringLiteral("cut")) {
                QVERIFY(file.resize(size / 2));
            } else {
                QVERIFY(file.seek(size / 2));
                QVERIFY(file.write(QByteArray(64, '\x5A')) == 64);
            }
        }
        // As the clock would have moved on by the time it wrote.
        file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(2),
                         QFileDevice::FileModificationTime);
        file.close();
        const Bytes changed = fileBytes(window.path);

        // A new record needs nothing of the file; its save would copy the others from it.
        const std::vector<std::uint8_t> picture = makeBmp(20, 10, 0x22CC44);
        window.click(TDBNavigator::nbInsert);
        window.form->ClientDataSet1Image.setBytes(picture);
        window.form->ClientDataSet1Name.setAsString("/pictures/new.bmp");
        window.form->ClientDataSet1Size.setAsLargeInt(700);
        window.click(TDBNavigator::nbPost);
        QVERIFY(window.saved());
        window.click(TDBNavigator::nbLast);

        // A repaint may read from the changed file too, if what it shows was not read before the change:
        // its box comes before or after the refused save's, which waits for it rather than being
        // dropped, as it says where the records are. Whether one reads depends on when the window
        // painted, so it is not required.
        const QString changedText = QStringLiteral("The catalogue %1 was changed by another program").arg(window.path);
        const QString unsaved = window.directory.filePath(QStringLiteral("Immagini.unsaved.cds"));
        const QString refused = QStringLiteral(
                                    "Cannot create file %1: another program changed it while it was open "
                                    "here; the records are saved beside it, in %2, except 2 that were "
                                    "only in the changed file.")
                                    .arg(window.path, unsaved);
        const auto boxesStartingWith = [&](const QString& start) {
            const QStringList texts = window.boxes.texts();
            return std::count_if(texts.begin(), texts.end(),
                                 [&](const QString& text) { return text.startsWith(start); });
        };
        QTRY_COMPARE(boxesStartingWith(refused), 1);
        QCOMPARE(boxesStartingWith(changedText) + 1, window.boxes.texts().size());
        QCOMPARE(fileBytes(window.path), changed);
        QVERIFY(window.fileSystem.renamed().empty());

        CatalogueFixture expected;
        expected.fill({{picture, "/pictures/new.bmp", 700}});
        QCOMPARE(fileBytes(unsaved), expected.table.dataPacket());
        // Not under ThreadSanitizer, which cannot start a thread (the next window's saver) in a process
        // that has forked.
#ifndef __SANITIZE_THREAD__
        QProcess lister;
        lister.start(QStringLiteral(VIMBROLA_CDS), {QStringLiteral("list"), unsaved});
        QVERIFY(lister.waitForFinished(30000));
        QCOMPARE(lister.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(lister.readAllStandardOutput()),
                 QStringLiteral("1\t/pictures/new.bmp\t700 Bytes\t%1\t20x10x24\n").arg(picture.size()));
#endif
    }

    // Several posts during a running save: written after it as one save of the latest state; the
    // file never goes back to an older state. The busy cursor shows while a save runs.
    void postsDuringASaveAreWrittenAsOneAfterIt() {
        Window window;
        window.fileSystem.closeGate();
        const Bytes first = window.rename("/pictures/first.bmp");
        window.fileSystem.waitUntilASaveWaits();
        QVERIFY(window.form->saving());
        QVERIFY(window.busyCursor());
        // The window answers while the save waits.
        window.click(TDBNavigator::nbNext);
        QCOMPARE(window.form->DBText1->text(), QStringLiteral("/pictures/two.bmp"));
        window.rename("/pictures/second.bmp");
        const Bytes third = window.rename("/pictures/third.bmp");
        window.fileSystem.openGate();
        QVERIFY(window.saved());

        QCOMPARE(window.fileSystem.renamed(), (std::vector<Bytes>{first, third}));
        QCOMPARE(window.fileSystem.mostWritersAtOnce(), 1);
        QCOMPARE(fileBytes(window.path), third);
        QTRY_VERIFY(!window.busyCursor());
        QVERIFY(window.boxes.seen.isEmpty());
    }

    void deleteDuringARunningSave() {
        Window window;
        window.fileSystem.closeGate();
        const Bytes renamed = window.rename("/pictures/renamed.bmp");
        window.fileSystem.waitUntilASaveWaits();
        window.boxes.queue({QStringLiteral("OK")});
        window.click(TDBNavigator::nbDelete);
        QCOMPARE(window.table().recordCount(), 1);
        const Bytes afterDelete = window.table().dataPacket();
        window.fileSystem.openGate();
        QVERIFY(window.saved());
        QCOMPARE(window.fileSystem.renamed(), (std::vector<Bytes>{renamed, afterDelete}));
        QCOMPARE(fileBytes(window.path), afterDelete);
    }

    // The box comes once, when the save fails, and says why; the record stays as posted and the next
    // post saves it.
    void aFailedBackgroundSaveReachesTheErrorBoxOnce() {
        Window window;
        const Bytes before = fileBytes(window.path);
        window.fileSystem.setWritesFail(true);
        window.rename("/pictures/kept.bmp");
        QVERIFY(window.saved());
        QTRY_COMPARE(window.boxes.texts(), QStringList{QStringLiteral("Stream write error: No space left on device.")});
        QCOMPARE(window.boxes.seen[0].caption, controls::TApplication::title());
        QVERIFY(deliverPostedEvents());
        QCOMPARE(window.boxes.seen.size(), 1);
        QCOMPARE(window.form->DBText1->text(), QStringLiteral("/pictures/kept.bmp"));
        QCOMPARE(window.table().changeCount(), 0);
        QCOMPARE(fileBytes(window.path), before);

        window.fileSystem.setWritesFail(false);
        window.click(TDBNavigator::nbNext);
        const Bytes both = window.rename("/pictures/second.bmp");
        QVERIFY(window.saved());
        QCOMPARE(fileBytes(window.path), both);
        QTRY_VERIFY(!window.busyCursor());  // the window has taken the saver's news
        QCOMPARE(window.boxes.seen.size(), 1);
    }

    // Closing right after a post waits for its save, so the record is in the file when the program
    // ends; a save failing then is shown before the end. The lock goes with the window.
    void closingWaitsForTheRunningSave_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("the save succeeds") << false;
        QTest::newRow("the save fails") << true;
    }
    void closingWaitsForTheRunningSave() {
        QFETCH(bool, fails);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("Immagini.cds"));
        writeCatalogue(path);
        const Bytes before = fileBytes(path);
        RecordingFileSystem fileSystem;
        fileSystem.setRenamesFail(fails);
        fileSystem.closeGate();
        ModalBoxAnswerer boxes;
        Bytes posted;
        std::unique_ptr<DelayedOpening> opening;
        QTimer::singleShot(50, [&] {
            Form1->ClientDataSet1.edit();
            Form1->ClientDataSet1Name.setAsString("/pictures/closing.bmp");
            Form1->ClientDataSet1.post();
            posted = Form1->ClientDataSet1.dataPacket();
            opening = std::make_unique<DelayedOpening>(fileSystem);
            Form1->close();
        });
        QCOMPARE(runProgram(TForm1::Seams{path.toStdString(), std::nullopt, &fileSystem}), 0);
        opening.reset();
        QCOMPARE(boxes.texts(),
                 fails ? QStringList{QStringLiteral("Stream write error: Input/output error.")} : QStringList{});
        QCOMPARE(fileBytes(path), fails ? before : posted);
        QVERIFY(catalogue::lockCatalogue(path.toStdString(), files::FileSystem::standard()).held());
    }

    // Another program renames a file over the catalogue's name, or points the link that the window
    // opened elsewhere: the next post's save leaves that file as it is, keeps the records in the
    // table, saves them beside the name and says so in the box.
    void anotherFileAtTheNameIsLeftAndTheRecordsSavedBesideIt_data() {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("a file renamed over the name") << false;
        QTest::newRow("a link pointed at another catalogue") << true;
    }
    void anotherFileAtTheNameIsLeftAndTheRecordsSavedBesideIt() {
        QFETCH(bool, throughALink);
        WindowFixture window;
        const QString& path = window.path;
        const QString other = window.directory.filePath(QStringLiteral("other.cds"));
        if (throughALink) {
            writeCatalogue(window.directory.filePath(QStringLiteral("held.cds")));
            QVERIFY(QFile::link(QStringLiteral("held.cds"), path));
        } else {
            writeCatalogue(path);
        }
        window.show(WindowFixture::Files::Recorded);
        QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));

        {
            CatalogueFixture writer;
            writer.fill({{{}, "/pictures/others.bmp", 1}});
            (void)catalogue::saveCatalogue(writer.table, other.toStdString());
        }
        const Bytes othersContent = fileBytes(other);
        if (throughALink) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(QStringLiteral("other.cds"), path));
        } else {
            QVERIFY(QFile::copy(other, path + QStringLiteral(".copy")));
            QCOMPARE(::rename(qPrintable(path + QStringLiteral(".copy")), qPrintable(path)), 0);
        }
        const Bytes atTheName = fileBytes(path);

        window.click(TDBNavigator::nbEdit);
        window.form->ClientDataSet1Name.setAsString("/pictures/kept.bmp");
        window.click(TDBNavigator::nbPost);
        const Bytes posted = window.table().dataPacket();
        QVERIFY(window.saved());
        const QString unsaved = window.directory.filePath(QStringLiteral("Immagini.unsaved.cds"));
        QTRY_COMPARE(window.boxes.texts(),
                     QStringList{QStringLiteral("Cannot create file %1: another program replaced it; the "
                                                "records are saved beside it, in %2.")
                                     .arg(path, unsaved)});
        QCOMPARE(fileBytes(path), atTheName);
        QCOMPARE(fileBytes(other), othersContent);
        QCOMPARE(fileBytes(unsaved), posted);
        QCOMPARE(window.form->DBText1->text(), QStringLiteral("/pictures/kept.bmp"));
    }

    // SIGTERM (logout), SIGINT and SIGHUP right after a post, and the session's end (which sends
    // the application a quit), end the program as the close box does: after the running save, so
    // the record is in the file. A signal gives 128 + its number.
    void endRequestsWaitForTheRunningSave_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitStatus");
        QTest::newRow("SIGTERM") << SIGTERM << 143;
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGHUP") << SIGHUP << 129;
        QTest::newRow("the session's end") << 0 << 0;
    }
    void endRequestsWaitForTheRunningSave() {
        QFETCH(int, signal);
        QFETCH(int, exitStatus);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("Immagini.cds"));
        writeCatalogue(path);
        RecordingFileSystem fileSystem;
        fileSystem.closeGate();
        ModalBoxAnswerer boxes;
        Bytes posted;
        std::unique_ptr<DelayedOpening> opening;
        QTimer::singleShot(50, [&] {
            QTest::mouseClick(Form1->DBNavigator1, Qt::LeftButton, {},
                              Form1->DBNavigator1->buttonRect(TDBNavigator::nbInsert).center());
            Form1->ClientDataSet1Name.setAsString("/pictures/last.bmp");
            QTest::mouseClick(Form1->DBNavigator1, Qt::LeftButton, {},
                              Form1->DBNavigator1->buttonRect(TDBNavigator::nbPost).center());
            posted = Form1->ClientDataSet1.dataPacket();
            fileSystem.waitUntilASaveWaits();
            if (signal != 0)
                ::kill(::getpid(), signal);
            else
                QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
            opening = std::make_unique<DelayedOpening>(fileSystem);
        });
        QCOMPARE(runProgram(TForm1::Seams{path.toStdString(), std::nullopt, &fileSystem}), exitStatus);
        opening.reset();
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(fileBytes(path), posted);
        QVERIFY(catalogue::lockCatalogue(path.toStdString(), files::FileSystem::standard()).held());
    }
};

int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    WindowSaveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_save_test.moc"
