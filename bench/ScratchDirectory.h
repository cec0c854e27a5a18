#pragma once

// A folder of the benchmark's own, made inside the folder the user names so that every contender
// writes to the same file system, and removed with everything in it when the run ends.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

class ScratchDirectory {
public:
    // A new folder "<prefix>-XXXXXX" in `parent`. Throws std::runtime_error when it cannot be made.
    ScratchDirectory(const std::filesystem::path& parent, const std::string& prefix)
        : path_((parent / (prefix + "-XXXXXX")).string()) {
        if (::mkdtemp(path_.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace bench
