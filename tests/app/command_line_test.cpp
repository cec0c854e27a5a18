// The window's command line and where it finds its catalogue: --help and --version answered without
// a display, a wrong command line refused, a catalogue named on the command line, and the per-user
// catalogue of an installed copy, created empty on the first start and never replaced.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "CatalogueFixture.h"
#include "CatalogueLocation.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "Program.h"
#include "Unit1.h"
#include "base/Version.h"
#include "catalogue/CatalogueFile.h"
#include "controls/TApplication.h"

namespace {

// Checks the command line from two sides. Some cases start the built program as a child process
// through runProgram, with a changed environment, and compare its exit code and both output texts.
// The others call the path functions inside this process, and some go on to open a window on the
// result. Those calls read the process's own environment and current directory, which the tests
// share, so each case that changes them puts them back or clears them before the next one runs.
struct Run {
    // Stays -1 when the program did not end by itself in time. No row expects -1, so such a run
    // fails the comparison.
    int exitCode = -1;
    QString out;
    QString err;
};

// The built program, beside this test, with `environment` changes applied.
Run runProgram(const QStringList& arguments, const QMap<QString, QString>& environment) {
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    for (auto entry = environment.begin(); entry != environment.end(); ++entry) {
        // A null value means that the variable is removed. DISPLAY in kNoDisplay is a null
        // QString, so the child gets no DISPLAY at all rather than an empty one.
        if (entry.value().isNull())
            processEnvironment.remove(entry.key());
        else
            processEnvironment.insert(entry.key(), entry.value());
    }
    QProcess program;
    program.setProcessEnvironment(processEnvironment);
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vimbrola"), arguments);
    Run run;
    // False after 20 s, or if the program could not be started. The process is then killed and
    // waited for, since a QProcess must not be destroyed while its program runs.
    if (!program.waitForFinished(20000) || program.exitStatus() != QProcess::NormalExit) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.exitCode = program.exitCode();
    run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(program.readAllStandardError());
    return run;
}

// X11 asked for and no display to reach: the program fails if it makes its application object.
const QMap<QString, QString> kNoDisplay = {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                                           {QStringLiteral("DISPLAY"), QString()},
                                           {QStringLiteral("WAYLAND_DISPLAY"), QString()}};
// Qt's offscreen platform needs no display server, so the program can make its application object
// here.
const QMap<QString, QString> kOffscreen = {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Sets XDG_DATA_HOME for the life of the object.
struct DataHome {
    explicit DataHome(const QString& path) { qputenv("XDG_DATA_HOME", QFile::encodeName(path)); }
    // Removes the variable instead of restoring an earlier value, so two of these must not be
    // nested: the end of the inner one would take the value from the outer.
    ~DataHome() { qunsetenv("XDG_DATA_HOME"); }
};

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, so the check is made case by
    // case.
    void cleanup() { verifyNoErrorEscaped(); }

    // The column "display" picks kOffscreen or kNoDisplay for the child. "out" need only occur
    // somewhere in the standard output, while "err" must be the end of the error output, which
    // leaves room for messages before it.
    void answersWithoutWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString version = QStringLiteral("vimbrola %1\n").arg(QLatin1String(base::kVersion));
        QTest::newRow("--version") << QStringList{"--version"} << false << 0 << version << QString();
        QTest::newRow("-v") << QStringList{"-v"} << false << 0 << version << QString();
        QTest::newRow("Qt's option before it")
            << QStringList{"-platform", "xcb", "--version"} << false << 0 << version << QString();
        // The expected text begins after the program's name in the usage line.
        QTest::newRow("--help") << QStringList{"--help"} << false << 0
                                << QStringLiteral(
                                       "[options] [FILE]\nVimbrola: a catalogue of bitmap pictures, kept in "
                                       "one file.\nWithout FILE the window opens \"Immagini.cds\" beside "
                                       "the program.\n")
                                << QString();
        // "-reverse" is Qt's, and no bundle of -r -e -v ... that would ask for the version.
        QTest::newRow("two files") << QStringList{"-reverse", "a.cds", "b.cds"} << true << 1 << QString()
                                   << QStringLiteral(
                                          "vimbrola: only one catalogue FILE can be opened\n"
                                          "Try 'vimbrola --help'.\n");
        // Option values come both joined by "=" and as the next argument. "Pictures" and ":9"
        // belong to the options before them and must not count as catalogue files.
        QTest::newRow("Qt's options with values")
            << QStringList{"-style=fusion", "-qwindowtitle", "Pictures", "--reverse", "-display", ":9", "--version"}
            << false << 0 << version << QString();
        // Refused before Qt, which without a display would end the program at once.
        QTest::newRow("two files, no display") << QStringList{"a.cds", "b.cds"} << false << 1 << QString()
                                               << QStringLiteral(
                                                      "vimbrola: only one catalogue FILE can be opened\n"
                                                      "Try 'vimbrola --help'.\n");
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << true << 1 << QString()
                                        << QStringLiteral(
                                               "vimbrola: Unknown option 'frobnicate'.\n"
                                               "Try 'vimbrola --help'.\n");
        QTest::newRow("unknown option, no display") << QStringList{"--bogus", "a.cds"} << false << 1 << QString()
                                                    << QStringLiteral(
                                                           "vimbrola: Unknown option 'bogus'.\n"
                                                           "Try 'vimbrola --help'.\n");
        QTest::newRow("Qt's option without its value")
            << QStringList{"-platform"} << false << 1 << QString()
            << QStringLiteral("vimbrola: Missing value after '-platform'.\nTry 'vimbrola --help'.\n");
    }

    void answersWithoutWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = runProgram(arguments, display ? kOffscreen : kNoDisplay);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
        QVERIFY2(run.err.endsWith(err), qPrintable(run.err));
        // A refused command line leaves the standard output empty, so a script that reads it gets
        // no error text.
        if (exitCode != 0) QCOMPARE(run.out, QString());
        // Keeps the help within a terminal 80 columns wide; the limit holds for every row's
        // output.
        for (const QString& line : run.out.split(u'\n')) QVERIFY2(line.size() <= 80, qPrintable(line));
    }

    void catalogueNamedOnTheCommandLine() {
        QTemporaryDir directory;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(directory.path()));
        // The folder "sub" does not exist, so ".." has to be resolved in the text of the path.
        // Each of the two calls passes a different location, as a named file takes precedence over
        // both.
        const std::string relative = windowCataloguePath(QStringLiteral("sub/../mine.cds"), CatalogueLocation::PerUser);
        const std::string absolute =
            windowCataloguePath(directory.filePath(QStringLiteral("mine.cds")), CatalogueLocation::BesideExecutable);
        // Put back before the comparisons: a failing QCOMPARE returns at once and would leave
        // later tests in a deleted directory.
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(QString::fromStdString(relative), directory.filePath(QStringLiteral("mine.cds")));
        QCOMPARE(QString::fromStdString(absolute), directory.filePath(QStringLiteral("mine.cds")));
        QVERIFY(!QFile::exists(directory.filePath(QStringLiteral("mine.cds"))));  // never created

        // Without one, a portable copy leaves the window to look beside its executable.
        QCOMPARE(windowCataloguePath(QString(), CatalogueLocation::BesideExecutable), std::string());
    }

    void perUserCatalogueIsCreatedOnce() {
        QTemporaryDir directory;
        // Neither "not" nor "yet" exists, so the missing parent folders have to be made too.
        const QString dataHome = directory.filePath(QStringLiteral("not/yet"));
        const DataHome home(dataHome);
        const QString expected = dataHome + QStringLiteral("/vimbrola/Immagini.cds");
        QCOMPARE(perUserCataloguePath(), expected);

        QCOMPARE(QString::fromStdString(windowCataloguePath(QString(), CatalogueLocation::PerUser)), expected);
        QVERIFY(QFileInfo(expected).isFile());
        QCOMPARE(QFileInfo(expected).size(), 0);
        // Only the owner may enter: a folder with mode 0755 would keep its group and other bits
        // under the mask and fail. The mask also drops the flags for the current user, which Qt
        // reports besides the owner's.
        for (const QString& folder : {dataHome, dataHome + QStringLiteral("/vimbrola")})
            QCOMPARE(QFileInfo(folder).permissions() &
                         (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                          QFile::ReadOther | QFile::ExeOther),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A catalogue with records is the user's: a later start opens it as it is.
        {
            CatalogueFixture writer;
            writer.fill({{makeBmp(8, 8), "/pictures/one.bmp", 246}});
            catalogue::saveCatalogue(writer.table, expected.toStdString());
        }
        const QByteArray saved = fileBytes(expected);
        QCOMPARE(QString::fromStdString(windowCataloguePath(QString(), CatalogueLocation::PerUser)), expected);
        QCOMPARE(fileBytes(expected), saved);
    }

    // The base-directory rules ignore a relative $XDG_DATA_HOME: the catalogue goes where it would
    // without one, never into the current directory.
    void perUserCatalogueIgnoresARelativeDataHome() {
        QTemporaryDir directory;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(directory.path()));
        const QByteArray home = qgetenv("HOME");
        // The fallback is built from HOME, so it is pointed into the temporary directory to keep
        // the test out of the real home.
        qputenv("HOME", QFile::encodeName(directory.filePath(QStringLiteral("home"))));
        // The lambda ends the life of the relative XDG_DATA_HOME as soon as the path is known,
        // before any check can return early.
        const std::string path = [&] {
            const DataHome relative(QStringLiteral("relative/data"));
            return windowCataloguePath(QString(), CatalogueLocation::PerUser);
        }();
        qputenv("HOME", home);
        QVERIFY(QDir::setCurrent(previous));
        const QString expected = directory.filePath(QStringLiteral("home/.local/share/vimbrola/Immagini.cds"));
        QCOMPARE(QString::fromStdString(path), expected);
        QVERIFY(QFileInfo(expected).isFile());
        QVERIFY(!QFileInfo::exists(directory.filePath(QStringLiteral("relative"))));
    }

    void perUserCatalogueNeverReplacesWhatStandsThere() {
        QTemporaryDir directory;
        const DataHome home(directory.path());
        QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("vimbrola")));
        const QString path = perUserCataloguePath();
        // A link to a file that is not there yet: nothing is made through it.
        const QString target = directory.filePath(QStringLiteral("elsewhere.cds"));
        // QFile::exists follows links and reports false for this one, so a test for existence
        // alone would take the place as free and create the target through it.
        QVERIFY(QFile::link(target, path));
        QCOMPARE(QString::fromStdString(windowCataloguePath(QString(), CatalogueLocation::PerUser)), path);
        QVERIFY(!QFile::exists(target));
    }

    void perUserCatalogueThatCannotBeMadeIsReportedByTheLoad() {
        QTemporaryDir directory;
        const QString blocker = directory.filePath(QStringLiteral("a-file"));
        // Opening for writing creates the file; the temporary QFile closes it at the end of the
        // statement.
        QVERIFY(QFile(blocker).open(QIODevice::WriteOnly));
        const DataHome home(blocker);  // the data folder's name is taken by a file
        ModalBoxAnswerer boxes;
        TForm1::Seams seams;
        // The path comes back even though nothing could be made there; the failure shows only when
        // the window loads it.
        seams.cataloguePath = windowCataloguePath(QString(), CatalogueLocation::PerUser);
        TForm1 window(nullptr, seams);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Cannot open file %1/vimbrola/Immagini.cds.").arg(blocker));
        QVERIFY(!window.ClientDataSet1.active());
    }

    void windowOpensTheNewPerUserCatalogue() {
        QTemporaryDir directory;
        const DataHome home(directory.path());
        ModalBoxAnswerer boxes;
        // The list starts with the program's own name, as argv does, so no FILE is given here.
        const std::optional<TForm1::Seams> seams = seamsForCommandLine({QStringLiteral("vimbrola")});
        QVERIFY(seams.has_value());
        // This build is a portable one: the per-user catalogue is for installed copies.
        QCOMPARE(seams->cataloguePath, std::string());

        TForm1::Seams perUser;
        perUser.cataloguePath = windowCataloguePath(QString(), CatalogueLocation::PerUser);
        // The new catalogue is a file of zero bytes, and the window must take it as an open table
        // without records, not as a damaged file.
        TForm1 window(nullptr, perUser);
        QCOMPARE(boxes.seen.size(), 0);
        QVERIFY(window.ClientDataSet1.active());
        QCOMPARE(window.ClientDataSet1.recordCount(), 0);
    }
};

int main(int argc, char** argv) {
    // Made before the test object, because the cases construct windows and these need an
    // application.
    controls::TApplication application(argc, argv);
    CommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "command_line_test.moc"
