#pragma once

// What the kernel tells of this process through /proc/self: the benchmarks' memory and input figures.

#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

// The number after `name` on its line of `file` ("/proc/self/status", "/proc/self/io"), in that file's
// unit (kB for memory); 0 without that line.
inline std::uint64_t procField(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size()));
    }
    return 0;
}

// A memory line of /proc/self/status ("VmRSS:" now, "VmHWM:" the peak) in MiB.
inline double statusMiB(const char* name) { return static_cast<double>(procField("/proc/self/status", name)) / 1024.0; }

// Lets the peak resident set start again from the present one; false where the system refuses.
inline bool resetPeakResident() {
    std::ofstream control("/proc/self/clear_refs");
    control << "5";
    control.flush();
    return static_cast<bool>(control);
}

}  // namespace bench
