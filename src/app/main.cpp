/*
 * Turns the command line into the window's settings and runs the program with them; without
 * settings it exits with 1.
 */
#include <QCoreApplication>

#include "Program.h"
#include "controls/TApplication.h"

int main(int argc, char** argv) {
    describeProgram();
    answerWithoutDisplay(argc, argv);
    controls::TApplication application(argc, argv);
    const std::optional<TForm1::Seams> seams = seamsForCommandLine(QCoreApplication::arguments());
    return seams ? runProgram(*seams) : 1;
}
