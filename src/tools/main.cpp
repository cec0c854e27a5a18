#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int status = tools::runCatalogueTool(arguments, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout && status == tools::kSuccess) {
        std::cerr << "Stream write error.\n";
        status = tools::kFailure;
    }
    return status;
}
