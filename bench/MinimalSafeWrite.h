#pragma once

// The baseline of the save figures: what a minimal program does to replace a file safely.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Writes `bytes` to a new file beside `target`, syncs it, renames it over `target` and syncs
// `directory`, the folder of both. Throws std::runtime_error when a call fails.
inline void minimalSafeWrite(const std::string& directory, const std::string& target,
                             const std::vector<std::uint8_t>& bytes) {
    const auto check = [](bool condition, const char* what) {
        if (!condition) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    };
    const std::string temporary = target + ".tmp";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(file >= 0, "open");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count =
            ::write(file, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
        check(count > 0, "write");
        done += static_cast<std::size_t>(count);
    }
    check(::fsync(file) == 0, "fsync");
    ::close(file);
    check(::rename(temporary.c_str(), target.c_str()) == 0, "rename");
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(folder >= 0, "open directory");
    check(::fsync(folder) == 0, "fsync directory");
    ::close(folder);
}
