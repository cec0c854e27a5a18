#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // The command line comes as UTF-8 (the manifest's code page); the output goes out as it does
    // elsewhere, UTF-8 with plain line ends, and a console shows it as UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = tools::runCatalogueTool(arguments, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout && status == tools::kSuccess) {
        std::cerr << "Stream write error.\n";
        status = tools::kFailure;
    }
    return status;
}
