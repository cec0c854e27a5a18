// The built program on an X server of its own (Xvfb), ended by the signals of a logout, a Ctrl+C
// and a closed terminal right after a post, many times: it ends with 128 + the signal's number, and
// every time the posted record is in the file, as vimbrola-cds reads it from outside.

#include <QProcess>
#include <QTest>

#include <signal.h>

#include "CatalogueFixture.h"
#include "XTestInput.h"
#include "XvfbSession.h"
#include "catalogue/CatalogueFile.h"

namespace {

int recordsIn(const QString& cataloguePath) {
    QProcess cds;
    cds.start(QStringLiteral(VIMBROLA_CDS), {QStringLiteral("list"), cataloguePath});
    if (!cds.waitForFinished(30000) || cds.exitCode() != 0) return -1;
    return static_cast<int>(cds.readAllStandardOutput().count('\n'));
}

}  // namespace

class EndSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString problem = server_.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void aSignalRightAfterAPostEndsTheProgramWithTheRecordSaved_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void aSignalRightAfterAPostEndsTheProgramWithTheRecordSaved() {
        QFETCH(int, signal);
        ProgramCopy vimbrola;
        QVERIFY(vimbrola.copied);
        {
            // A large picture, so that each save takes a while.
            CatalogueFixture writer;
            writer.fill({{makeBmp(2048, 2048, 0x2266AA), "/pictures/large.bmp", 12582966}});
            catalogue::saveCatalogue(writer.table, vimbrola.cataloguePath.toStdString());
        }
        const DisplayConnection display = server_.connect();
        QVERIFY2(display != nullptr, "cannot connect to Xvfb");
        constexpr int kRuns = 4;
        for (int run = 0; run < kRuns; ++run) {
            QVERIFY(vimbrola.start(server_));
            const std::optional<TopLevelWindow> window =
                waitForWindow(display.get(), vimbrola.process, QStringLiteral("Vimbrola"));
            QVERIFY2(window, "no window named Vimbrola appeared");
            QVERIFY2(answersPing(display.get(), window->id), "the program does not answer a ping");
            // The navigator's ten buttons share its 531 pixels from x = 2, y = 15 to 40.
            const auto navigatorButton = [&](int index) { return window->position + QPoint(2 + index * 53 + 26, 27); };
            clickAt(display.get(), navigatorButton(4));  // Insert
            clickAt(display.get(), navigatorButton(7));  // Post
            // Answered once the clicks are handled: the post is done and its save runs.
            QVERIFY2(answersPing(display.get(), window->id), "the program does not answer a ping");
            QCOMPARE(::kill(static_cast<pid_t>(vimbrola.process.processId()), signal), 0);
            QVERIFY2(vimbrola.process.waitForFinished(20000), "the program did not end after the signal");
            QCOMPARE(recordsIn(vimbrola.cataloguePath), 2 + run);
            QCOMPARE(vimbrola.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(vimbrola.process.exitCode(), 128 + signal);
        }
    }

private:
    XvfbServer server_;
};

QTEST_GUILESS_MAIN(EndSignalsTest)
#include "end_signals_e2e_test.moc"
