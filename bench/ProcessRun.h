#pragma once

// A whole process run by the benchmarks: its wall-clock time, its peak resident memory and, when asked
// for, its standard output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ProcessRun {
    double seconds = 0;
    double peakMiB = 0;
    std::string output;  // with keepOutput only
};

// Runs `arguments` (the program found on PATH unless it has a slash) and waits for it; its standard
// output goes to /dev/null, or with `keepOutput` into ProcessRun::output. Throws unless it exits with 0.
inline ProcessRun runProcess(const std::vector<std::string>& arguments, bool keepOutput = false) {
    const auto fail = [](const char* what) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    };
    char outputName[] = "/tmp/bench-process-output-XXXXXX";
    const int output = keepOutput ? ::mkstemp(outputName) : -1;
    if (keepOutput && output < 0) fail("mkstemp");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepOutput)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copies = arguments;
    std::vector<char*> pointers;
    for (std::string& argument : copies) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        fail("spawn");
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) fail("wait");
    ProcessRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (keepOutput) {
        std::ifstream in(outputName);
        run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ::close(output);
        ::unlink(outputName);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : "") + " failed");
    return run;
}

}  // namespace bench
