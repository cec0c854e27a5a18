#pragma once

// Helpers for the tests of file access: a scratch directory, whole-file reads and writes, the outcome
// of an action that may fail, and running a piece of code as the unprivileged user "nobody" (the
// tests run as root on CI; POSIX only).

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "base/Exception.h"
#include "base/Utf8Path.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace files::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory, removed with everything in it at the end of the scope.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::mt19937_64 random{std::random_device{}()};
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::path(::testing::TempDir()) / ("vimbrola-" + std::to_string(random() % 1000000000));
            if (std::filesystem::create_directory(candidate)) path_ = base::utf8Of(candidate);
        }
        if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::permissions(base::pathFromUtf8(path_), std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(base::pathFromUtf8(path_), ignored);
    }

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // The names in the directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(base::pathFromUtf8(path_)))
            names.push_back(base::utf8Of(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline Bytes readFile(const std::string& path) {
    std::ifstream stream(base::pathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (!stream) return {};
    Bytes bytes(static_cast<std::size_t>(stream.tellg()));
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream stream(base::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + path);
}

// Wine, like Windows before 10, cannot rename a file over one that is open, even by the renaming
// process: a save then lets go of its lock on the old file for the moment of the rename.
inline bool renamesOnlyOverClosedFiles() {
#ifdef _WIN32
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

#ifndef _WIN32
inline unsigned permissionsOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return ~0u;
    return static_cast<unsigned>(info.st_mode) & 0777u;
}
#endif

// `size` bytes of a pattern that depends on `seed`, so two contents never look alike.
inline Bytes patternBytes(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 9));
    return bytes;
}

// "ok", or the class name and message of the error that `action` raised.
inline std::string outcomeOf(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const base::Exception& error) {
        return std::string(error.className()) + ": " + error.what();
    }
}

// Also the system's reason, in brackets, where the error has one.
inline std::string outcomeWithReasonOf(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const base::Exception& error) {
        std::string outcome = std::string(error.className()) + ": " + error.what();
        return error.reason().empty() ? outcome : outcome + " (" + error.reason() + ")";
    }
}

#ifndef _WIN32  // POSIX only: owners, groups and other users
struct Ownership {
    uid_t owner;
    gid_t group;
    bool operator==(const Ownership&) const = default;
};

inline void PrintTo(const Ownership& ownership, std::ostream* stream) {
    *stream << ownership.owner << ":" << ownership.group;
}

inline Ownership ownershipOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {~0u, ~0u};
    return {info.st_uid, info.st_gid};
}

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;
// Existing accounts that tests give files to: a system user and a group of which neither is a member.
inline constexpr uid_t kDaemon = 1;
inline constexpr gid_t kUsersGroup = 100;

// A save of a file that another user owns, and whose owner and group the new file gets as far as the
// saver may give them.
struct OwnershipCase {
    const char* what;
    Ownership before;
    unsigned permissions;
    uid_t saver;  // 0: root, in this process
    gid_t saverGroup;
    std::vector<gid_t> saverGroups;
    Ownership after;
};

// The cases for every kind of save, in this order.
inline const std::vector<OwnershipCase>& ownershipCases() {
    // clang-format off
    static const std::vector<OwnershipCase> cases = {
        // The group is kept; only root could keep the owner.
        {"a member of the file's group", {kDaemon, kUsersGroup}, 0664, kNobody, kNogroup, {kUsersGroup},
         {kNobody, kUsersGroup}},
        // The owner, also a member, can save after the other member's save, and gets the file back.
        {"then its owner", {kNobody, kUsersGroup}, 0664, kDaemon, kDaemon, {kUsersGroup}, {kDaemon, kUsersGroup}},
        {"root", {kDaemon, kUsersGroup}, 0640, 0, 0, {}, {kDaemon, kUsersGroup}},
        {"a member who may write only through the group", {kDaemon, kUsersGroup}, 0020, kNobody, kNogroup,
         {kUsersGroup}, {kNobody, kUsersGroup}},
        {"its owner, who may write but not read it", {kNobody, kNogroup}, 0200, kNobody, kNogroup, {},
         {kNobody, kNogroup}},
        // Neither can be kept: the file becomes the saver's, as any file that the saver makes.
        {"a user outside the group, writing as any other", {kDaemon, kUsersGroup}, 0666, kNobody, kNogroup, {},
         {kNobody, kNogroup}},
    };
    // clang-format on
    return cases;
}

// Runs `body` in a forked child that has become the user `user`, in the group `group` and the
// supplementary `groups`, and returns what `body` returned; the text of any exception it let
// through, prefixed "exception: ". Needs root.
inline std::string runAs(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                         const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) {
            result = "cannot become user " + std::to_string(user);
        } else {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            }
        }
        const ssize_t written = ::write(channel[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[256];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// As runAs, as the user and group "nobody" (65534), without supplementary groups.
inline std::string runAsNobody(const std::function<std::string()>& body) { return runAs(kNobody, kNogroup, {}, body); }
#endif

}  // namespace files::testing
