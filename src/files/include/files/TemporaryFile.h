#pragma once

// The temporary file through which a save replaces a file without tearing it, for the catalogue and
// for a picture alike: the new content goes to a file beside the target, named
// ".<target>.vimbrola-<tag>.tmp" when it needs a name, which is then renamed over the target.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "files/ByteSink.h"
#include "files/FileSystem.h"

namespace files {

// The longest name of a directory entry that the system accepts, in bytes (NAME_MAX).
inline constexpr std::size_t kMaximumNameLength = 255;

// `name` cut to at most `limit` bytes, not inside a UTF-8 character.
std::string nameWithin(const std::string& name, std::size_t limit);

// What separates a path's parts: on Windows the backslash (preferred) and the slash.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);
std::string joinPath(const std::string& directory, const std::string& name);
// From the root: "/..." and, on Windows, "\\server\..." and "C:\...".
bool isAbsolutePath(const std::string& path);

// Whether the directory entry `name` has the form of a temporary file made for a target named
// `targetBaseName` (the target's name is cut where the whole would pass kMaximumNameLength).
bool isTemporaryNameFor(const std::string& name, const std::string& targetBaseName);

// The file that `path` finally leads to, following symbolic links in its last component; the
// directories on the way may be links, the rename works through them. An error while reading a link
// is not taken for "no link": replacing the link itself would cut it from its file. False, with
// `reason` set, when a link cannot be read or there are too many of them.
bool followLinks(FileSystem& fileSystem, const std::string& path, std::string& target, std::string& reason);

// The packet writer already gathers the small pieces, so each piece goes straight to the file.
// EWriteError "Stream write error", with the system's reason, when a write fails.
class FileSink final : public ByteSink {
public:
    explicit FileSink(File& file) : file_(file) {}

    void write(std::span<const std::uint8_t> bytes) override;
    // In the kernel where both files allow it.
    void copy(File& source, std::uint64_t offset, std::uint64_t count) override;

private:
    File& file_;
};

// The new content on its way to the target's name. Until renameOver() has renamed it, destroying it
// closes it and removes the name it has, so a failed save leaves nothing behind.
class TemporaryFile {
public:
    explicit TemporaryFile(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    File& file() { return *file_; }

    // An unnamed file where the file system allows it (a kill then leaves nothing), else a uniquely
    // named one beside `target`.
    std::error_code create(const std::string& target);

    // Renames the file over `target`; an unnamed file gets a temporary name first, as it cannot be
    // renamed over an existing name.
    std::error_code renameOver(const std::string& target);

    // As renameOver(), but only while `target` names the file `held` (the same device and inode):
    // the two names are swapped in one step and, when what comes back is not `held`, swapped back.
    // Where names cannot be swapped, the name is looked at just before a plain rename. `replaced`
    // tells whether it was done; when not, `target` is as it was and this file keeps its temporary name.
    std::error_code renameOverHeld(const std::string& target, const FileStatus& held, bool& replaced);

    // Gives the file the name `path` in the same directory, which must be free (errc::file_exists).
    std::error_code linkAs(const std::string& path);

    // The file, once renameOver(), renameOverHeld() or linkAs() has given it its name.
    std::unique_ptr<File> release() { return std::move(file_); }

private:
    // A temporary name beside `target`, for a file that has none.
    std::error_code giveName(const std::string& target);

    FileSystem& fileSystem_;
    std::unique_ptr<File> file_;
    std::string name_;
};

}  // namespace files
