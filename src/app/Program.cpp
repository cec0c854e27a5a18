#include "Program.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "CatalogueLocation.h"
#include "base/TerminationSignals.h"
#include "base/Version.h"
#include "controls/TApplication.h"

namespace {

void describeCommandLine(QCommandLineParser& parser) {
    // Qt's own options are single-dash words (-platform, -reverse): read alike, "-reverse" is never
    // taken for -r -e -v ... and so for --version.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QString catalogue = configuredCatalogueLocation() == CatalogueLocation::PerUser
                                  ? perUserCataloguePath()
                                  : QStringLiteral("\"Immagini.cds\" beside the program");
    parser.setApplicationDescription(QStringLiteral("Vimbrola: a catalogue of bitmap pictures, kept in one file.\n"
                                                    "Without FILE the window opens %1.")
                                         .arg(catalogue));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The catalogue file to open instead."),
                                 QStringLiteral("[FILE]"));
}

// The options that the application object takes for Qt (QGuiApplication's, QApplication's and those of
// the X11 platform), so that a first reading of the command line, before the application object
// exists, can tell a wrong option from one of Qt's.
void describeQtOptions(QCommandLineParser& parser) {
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "geometry", "title", "icon",
                             "display", "name", "visual", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "testability", "nograb", "dograb", "widgetcount", "qdevel", "qdebug"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// A wrong command line on standard error, the same before and after the application object exists.
void reportWrongCommandLine(const QString& problem) {
    std::fprintf(stderr, "vimbrola: %s\nTry 'vimbrola --help'.\n", qPrintable(problem));
}

// Empty when `files`, the positional arguments, name at most one catalogue.
QString problemWithFiles(const QStringList& files) {
    return files.size() > 1 ? QStringLiteral("only one catalogue FILE can be opened") : QString();
}

}  // namespace

void describeProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("vimbrola"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(base::kVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("vimbrola"));
}

void answerWithoutDisplay(int argc, char** argv) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);
    QCommandLineParser parser;
    describeCommandLine(parser);
    describeQtOptions(parser);
    const QString problem =
        parser.parse(arguments) ? problemWithFiles(parser.positionalArguments()) : parser.errorText();
    if (!problem.isEmpty()) {
        reportWrongCommandLine(problem);
        std::exit(1);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // The usage line names the program as it was started, which only an application object
        // knows; this one needs no display.
        QCoreApplication application(argc, argv);
        parser.showHelp();
    }
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
}

std::optional<TForm1::Seams> seamsForCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    describeCommandLine(parser);
    const auto fail = [](const QString& problem) {
        reportWrongCommandLine(problem);
        return std::nullopt;
    };
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all"))) parser.process(arguments);
    const QStringList files = parser.positionalArguments();
    if (const QString problem = problemWithFiles(files); !problem.isEmpty()) return fail(problem);
    TForm1::Seams seams;
    seams.cataloguePath = windowCataloguePath(files.value(0), configuredCatalogueLocation());
    return seams;
}

int runProgram(TForm1::Seams seams) {
    std::unique_ptr<TForm1> window;
    try {
        window = std::make_unique<TForm1>(nullptr, std::move(seams));
    } catch (const std::exception& error) {
        controls::TApplication::showFatalException(error);
        return 1;
    }
    // SIGTERM (logout, shutdown), SIGINT and SIGHUP end the program as the window's close box does,
    // without its question, which no one may be there to answer: the running save and the one queued
    // behind it finish first. A second signal meanwhile ends it
    // at once. Made after the window and gone before it, so no request reaches a window that is gone.
    int endingSignal = 0;
    const base::TerminationSignals endRequests(
        [&window, &endingSignal](int signal) {
            QMetaObject::invokeMethod(
                window.get(),
                [&window, &endingSignal, signal] {
                    endingSignal = signal;
                    window->closeWithoutAsking();
                    // Also ends the event loop of a modal box or dialog that is open at the time.
                    QCoreApplication::exit();
                },
                Qt::QueuedConnection);
        },
        base::TerminationSignals::Repeat::EndsAtOnce);
    window->show();
    // Where no window manager hands out the input focus, the window takes it itself, so that keys
    // reach the picture view before the first click.
    window->activateWindow();
    QApplication::exec();
    return endingSignal != 0 ? base::TerminationSignals::exitStatusFor(endingSignal) : 0;
}
