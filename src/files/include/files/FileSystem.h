#pragma once

// Every file access of the program, behind a small interface so that tests can make any single call
// fail. FileSystem::standard() is the operating system's; every call of it is one system
// call, or a short loop of the same call. Errors are std::error_code values in the generic category
// (errno numbers), so callers can compare them with std::errc.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace files {

struct FileStatus {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    // The time of the last change of the content, in nanoseconds since 1970 (as fine as the file
    // system keeps it).
    std::int64_t modified = 0;
    unsigned permissions = 0;  // the nine read/write/execute bits for owner, group and others
    // Together they identify the file behind a name, which a rename over the name changes.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// What a file carries beyond its bytes, owner, group and permission bits, in the platform's own form:
// its access control list and the attributes that users set on it. A save gives the new file those
// of the file it replaces.
struct FileAttributes {
    std::vector<std::uint8_t> accessControl;                               // empty: nothing beyond the permission bits
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> named;  // name and value of each
};

// File::skip's failure when the file ends before the position it was to reach (ENODATA, "No data
// available": nothing else that skip does fails so).
inline constexpr std::errc kFileEndedFirst = std::errc::no_message_available;
// The reason given with a read error when a file ends before the end that its status gave.
inline constexpr const char* kCutShortReason = "the file was cut short while being read";

// For File::setOwner: leaves the owner or the group as it is.
inline constexpr std::uint32_t kUnchangedOwner = 0xFFFFFFFFu;

// An open file. Destroying it closes it and releases its lock.
class File {
public:
    virtual ~File() = default;

    // Reads up to buffer.size() bytes from the current position; `bytesRead` is 0 at the end.
    virtual std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) = 0;
    // Moves the position `count` bytes on without reading them (by reading them unless a file can do
    // better); fails with kFileEndedFirst when the file ends before, as a file cut short does.
    virtual std::error_code skip(std::uint64_t count);
    // Reads up to buffer.size() bytes at `offset` without moving the position; `bytesRead` is 0 at the
    // end. Safe to call from several threads at once. errc::not_supported where a file cannot.
    virtual std::error_code readAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& bytesRead);
    // Appends `count` bytes of this file, from `offset` on, to `destination` at its position: in the
    // kernel where both files allow it, else by reading and writing. Fails with errc::io_error when this
    // file ends first. Leaves this file's position as it was.
    virtual std::error_code copyTo(File& destination, std::uint64_t offset, std::uint64_t count);
    // Writes all of `bytes` at the current position, or fails.
    virtual std::error_code write(std::span<const std::uint8_t> bytes) = 0;
    // Returns once the content and the metadata are on the storage device.
    virtual std::error_code sync() = 0;
    // An exclusive advisory lock, taken without waiting: fails with errc::resource_unavailable_try_again
    // (EWOULDBLOCK) while another open file holds the lock of the same file.
    virtual std::error_code tryLock() = 0;
    virtual std::error_code status(FileStatus& status) = 0;
    virtual std::error_code setPermissions(unsigned permissions) = 0;
    // Gives the file this owner and group (either may be kUnchangedOwner); errc::operation_not_permitted
    // when the process may not.
    virtual std::error_code setOwner(std::uint32_t owner, std::uint32_t group) = 0;
    // The file's access control list and user attributes; none where the file system keeps none
    // (and none that this user may not read). A file of no platform has none.
    virtual std::error_code readAttributes(FileAttributes& attributes);
    // Gives the file these; a file system that cannot keep them is no error. Comes after
    // setPermissions(), which would change the list's mask.
    virtual std::error_code writeAttributes(const FileAttributes& attributes);
};

// Write is for files that are replaced rather than written through: it needs no read permission.
enum class OpenMode { Read, Write, ReadWrite };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The operating system's file system.
    static FileSystem& standard();

    // The running executable's full file name, symbolic links resolved.
    virtual std::error_code executablePath(std::string& path) = 0;
    // Opens an existing file, following symbolic links; never creates one and never waits
    // (a FIFO opens at once and reports itself as not regular).
    virtual std::error_code open(const std::string& path, OpenMode mode, std::unique_ptr<File>& file) = 0;
    // A new file in `directory`, readable and writable, that has no name until link() gives it one;
    // errc::not_supported where the file system cannot make one.
    virtual std::error_code createUnnamed(const std::string& directory, std::unique_ptr<File>& file) = 0;
    // Gives a file made by createUnnamed the name `path`, in its directory; fails if the name exists.
    virtual std::error_code link(File& file, const std::string& path) = 0;
    // A new file named `path`, readable and writable by its owner only; fails if the name exists.
    virtual std::error_code createExclusive(const std::string& path, std::unique_ptr<File>& file) = 0;
    // Gives the file named `from` the name `to` in one step, replacing any file of that name.
    virtual std::error_code rename(const std::string& from, const std::string& to) = 0;
    // Swaps the files named `first` and `second` in one step; both must exist. errc::not_supported
    // where the file system cannot.
    virtual std::error_code exchange(const std::string& first, const std::string& second) = 0;
    // Whether this process may rename or remove the entry `path`, beyond the write permission on its
    // folder that it needs in any case: errc::operation_not_permitted in a folder that only lets each
    // user's own entries go (the sticky bit of /tmp) when neither the entry nor the folder is this
    // user's and the process has no privilege to override that.
    virtual std::error_code mayRemove(const std::string& path) = 0;
    virtual std::error_code remove(const std::string& path) = 0;
    // A new folder named `path`, open to all less the file mode mask; errc::file_exists if the name exists.
    virtual std::error_code createDirectory(const std::string& path) = 0;
    // Returns once the directory's entries (names made, renamed or removed) are on the storage device.
    virtual std::error_code syncDirectory(const std::string& directory) = 0;
    // The content of the symbolic link `path`; errc::invalid_argument when `path` is not a link.
    virtual std::error_code readSymlink(const std::string& path, std::string& target) = 0;
    // The status of the file that `path` names, symbolic links followed.
    virtual std::error_code status(const std::string& path, FileStatus& status) = 0;
    // The status of the directory entry `path` itself: a symbolic link is not followed.
    virtual std::error_code entryStatus(const std::string& path, FileStatus& status) = 0;
    // The names in `directory`, without "." and "..".
    virtual std::error_code listDirectory(const std::string& directory, std::vector<std::string>& names) = 0;
    // The permission bits that a newly created file gets here: 0666 less the process's file mode mask.
    virtual unsigned newFilePermissions() = 0;
};

// The folder `path` and every missing folder on the way to it, as createDirectory makes them; no error
// when it exists already as a folder.
std::error_code createDirectories(FileSystem& fileSystem, const std::string& path);

}  // namespace files
