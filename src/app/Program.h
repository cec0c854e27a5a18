#pragma once

#include <QStringList>

#include <optional>

#include "Unit1.h"

// The program's name, version and desktop file, for Qt and for the command line. Runs before the
// application object is made.
void describeProgram();

// The window's command line: --help, --version and an optional catalogue FILE; Qt's own options
// (-platform and the like) belong to the application object.
//
// answerWithoutDisplay: runs before the application object is made, which needs a display, and
// knows Qt's options. A wrong command line is reported on standard error and ends the program with
// exit code 1; --help and --version are printed and end it with exit code 0.
void answerWithoutDisplay(int argc, char** argv);
// The window's seams for `arguments`, the command line that the application object leaves. A wrong
// command line is reported on standard error and gives nothing (the program then ends with exit
// code 1); --help-all, which lists Qt's options too, ends the program here.
std::optional<TForm1::Seams> seamsForCommandLine(const QStringList& arguments);

// Runs the program once the application object exists: builds the main window (when that fails,
// shows the fatal error box and returns 1 without ever showing the window), shows it, processes
// events until it is closed, destroys it and returns 0. SIGTERM, SIGINT and SIGHUP close the window
// as its close box does, after which it returns 128 + the signal's number; a second one ends the
// program at once.
int runProgram(TForm1::Seams seams = {});
