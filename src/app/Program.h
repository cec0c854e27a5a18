#pragma once

#include "Unit1.h"

// Runs the program once the application object exists: builds the main window (when that fails,
// shows the fatal error box and returns 1 without ever showing the window), shows it, processes
// events until it is closed, destroys it and returns 0.
int runProgram(TForm1::Seams seams = {});
