#include "Program.h"
#include "controls/TApplication.h"

int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    return runProgram();
}
