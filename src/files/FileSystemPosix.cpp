// The file layer's calls of Linux and POSIX: the standard FileSystem and the platform calls of
// PlatformFiles.h. A second system gets a file of its own beside this one.

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "PlatformFiles.h"
#include "files/FileSystem.h"
#include "files/KernelCopy.h"
#include "files/TemporaryFile.h"

namespace files {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The kernel's range copy, or the one that a test puts in its place.
CopyFileRangeCall& copyFileRangeCall() {
    static CopyFileRangeCall call = systemCopyFileRange;
    return call;
}

// The answers of a kernel or a pair of file systems that cannot copy a range in the kernel: the copy
// is then made by reading and writing.
bool copyRefused(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == ETXTBSY;
}

// A single read or write moves at most this much, well below what Linux accepts in one call.
constexpr std::size_t kMaximumTransfer = std::size_t{1} << 30;

constexpr std::uint64_t kBlock = 4096;
// What the kernel's copy moves at a time through its pipe; a multiple of the block.
constexpr std::uint64_t kKernelCopyPiece = std::uint64_t{64} << 10;

// Below this a run is given to the kernel's copy however it lies: the split pages cost little there.
constexpr std::uint64_t kShiftedRunInMemory = std::uint64_t{1} << 20;
constexpr std::uint64_t kShiftedPiece = std::uint64_t{256} << 10;

// File systems whose kernel copy happens on the server, which beats any copy through this machine.
bool copiesOnTheServer(int descriptor) {
    struct statfs info {};
    if (::fstatfs(descriptor, &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969ul:      // NFS
    case 0xFE534D42ul:  // SMB2
    case 0xFF534D42ul:  // CIFS
    case 0x00C36400ul:  // Ceph
    case 0x65735546ul:  // FUSE
        return true;
    default:
        return false;
    }
}

FileStatus toFileStatus(const struct stat& info) {
    FileStatus status;
    status.regular = S_ISREG(info.st_mode);
    status.directory = S_ISDIR(info.st_mode);
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    status.permissions = static_cast<unsigned>(info.st_mode) & 0777u;
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    status.owner = static_cast<std::uint32_t>(info.st_uid);
    status.group = static_cast<std::uint32_t>(info.st_gid);
    return status;
}

// A file system that keeps no access control lists, or no attributes of a kind, answers with one of
// these: there is nothing to keep there.
bool keepsNone(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// The access control list in libacl's external form, when it says more than the permission bits.
std::error_code readAccessControl(int descriptor, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const acl_t acl = ::acl_get_fd(descriptor);
    if (acl == nullptr) return keepsNone(errno) ? std::error_code{} : lastError();
    std::error_code error;
    if (::acl_equiv_mode(acl, nullptr) == 1) {
        const ssize_t size = ::acl_size(acl);
        if (size > 0) bytes.resize(static_cast<std::size_t>(size));
        if (size <= 0 || ::acl_copy_ext(bytes.data(), acl, size) < 0) {
            error = lastError();
            bytes.clear();
        }
    }
    ::acl_free(acl);
    return error;
}

std::error_code writeAccessControl(int descriptor, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return {};
    const acl_t acl = ::acl_copy_int(bytes.data());
    if (acl == nullptr) return lastError();
    const int result = ::acl_set_fd(descriptor, acl);
    const int error = errno;
    ::acl_free(acl);
    if (result == 0 || keepsNone(error)) return {};
    return {error, std::generic_category()};
}

// Calls `get` with a growing buffer until the value fits: the value may grow between the calls.
template <typename Get>
std::error_code readGrowing(std::vector<std::uint8_t>& value, Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return lastError();
        value.resize(static_cast<std::size_t>(size));
        const ssize_t length = get(value.data(), value.size());
        if (length >= 0) {
            value.resize(static_cast<std::size_t>(length));
            return {};
        }
        if (errno != ERANGE) return lastError();
    }
}

// The attributes that users set ("user." names); those of the system are its own, or, like the access
// control list, kept above.
std::error_code readUserAttributes(int descriptor,
                                   std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& named) {
    named.clear();
    std::vector<std::uint8_t> list;
    if (const std::error_code error = readGrowing(list, [descriptor](void* buffer, std::size_t size) {
            return ::flistxattr(descriptor, static_cast<char*>(buffer), size);
        }))
        return keepsNone(error.value()) ? std::error_code{} : error;
    const std::string names(list.begin(), list.end());
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        if (!name.starts_with("user.")) continue;
        std::vector<std::uint8_t> value;
        const std::error_code error = readGrowing(value, [descriptor, &name](void* buffer, std::size_t size) {
            return ::fgetxattr(descriptor, name.c_str(), buffer, size);
        });
        // One that went meanwhile, or that this user may not read, cannot be kept: it gives no one access.
        if (error == std::errc::no_message_available || error == std::errc::permission_denied) continue;
        if (error) return error;
        named.emplace_back(name, std::move(value));
    }
    return {};
}

// Whether the process has the capability `number` in its effective set, as /proc reports it.
bool hasCapability(unsigned number) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> number & 1u) != 0;
    }
    return false;
}

// CAP_FOWNER, which lets a process remove any entry of a folder with the sticky bit.
constexpr unsigned kCapabilityFileOwner = 3;

class PosixFile final : public File {
public:
    explicit PosixFile(int descriptor) : descriptor_(descriptor) {}
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    // Nothing is lost by ignoring close's result: every file that is written is synced first.
    ~PosixFile() override { ::close(descriptor_); }

    int descriptor() const { return descriptor_; }

    std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        bytesRead = 0;
        for (;;) {
            const ssize_t result = ::read(descriptor_, buffer.data(), std::min(buffer.size(), kMaximumTransfer));
            if (result >= 0) {
                bytesRead = static_cast<std::size_t>(result);
                return {};
            }
            if (errno != EINTR) return lastError();
        }
    }

    std::error_code readAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        bytesRead = 0;
        for (;;) {
            const ssize_t result = ::pread(descriptor_, buffer.data(), std::min(buffer.size(), kMaximumTransfer),
                                           static_cast<off_t>(offset));
            if (result >= 0) {
                bytesRead = static_cast<std::size_t>(result);
                return {};
            }
            if (errno != EINTR) return lastError();
        }
    }

    std::error_code copyTo(File& destination, std::uint64_t offset, std::uint64_t count) override {
        auto* const target = dynamic_cast<PosixFile*>(&destination);
        if (target == nullptr) return File::copyTo(destination, offset, count);
        // Looking for holes moves this file's position, which is put back.
        const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
        const std::error_code error = copyInKernel(*target, offset, count);
        if (position >= 0) (void)::lseek(descriptor_, position, SEEK_SET);
        if (error || count == 0) return error;
        return File::copyTo(destination, offset, count);
    }

    std::error_code skip(std::uint64_t count) override {
        const off_t position = ::lseek(descriptor_, static_cast<off_t>(count), SEEK_CUR);
        if (position < 0) return lastError();
        // A seek past the end succeeds; the file's length tells whether it was cut short.
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) return lastError();
        return position > info.st_size ? std::make_error_code(kFileEndedFirst) : std::error_code{};
    }

    std::error_code write(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t result = ::write(descriptor_, bytes.data(), std::min(bytes.size(), kMaximumTransfer));
            if (result < 0) {
                if (errno == EINTR) continue;
                return lastError();
            }
            if (result == 0) return std::make_error_code(std::errc::io_error);
            bytes = bytes.subspan(static_cast<std::size_t>(result));
        }
        return {};
    }

    std::error_code sync() override { return ::fsync(descriptor_) == 0 ? std::error_code{} : lastError(); }

    std::error_code tryLock() override {
        while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) return lastError();
        }
        return {};
    }

    std::error_code status(FileStatus& status) override {
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) return lastError();
        status = toFileStatus(info);
        return {};
    }

    std::error_code setPermissions(unsigned permissions) override {
        return ::fchmod(descriptor_, static_cast<mode_t>(permissions & 0777u)) == 0 ? std::error_code{} : lastError();
    }

    std::error_code setOwner(std::uint32_t owner, std::uint32_t group) override {
        const auto id = [](std::uint32_t value, auto unchanged) {
            return value == kUnchangedOwner ? unchanged : static_cast<decltype(unchanged)>(value);
        };
        return ::fchown(descriptor_, id(owner, static_cast<uid_t>(-1)), id(group, static_cast<gid_t>(-1))) == 0
                   ? std::error_code{}
                   : lastError();
    }

    std::error_code readAttributes(FileAttributes& attributes) override {
        attributes = {};
        if (const std::error_code error = readAccessControl(descriptor_, attributes.accessControl)) return error;
        return readUserAttributes(descriptor_, attributes.named);
    }

    std::error_code writeAttributes(const FileAttributes& attributes) override {
        for (const auto& [name, value] : attributes.named) {
            if (::fsetxattr(descriptor_, name.c_str(), value.data(), value.size(), 0) != 0 && !keepsNone(errno))
                return lastError();
        }
        return writeAccessControl(descriptor_, attributes.accessControl);
    }

private:
    // Copies with copy_file_range until `count` is 0 or the kernel refuses (then `offset` and `count`
    // say what is left for reading and writing). A hole of this file stays a hole: the target's
    // position moves past it.
    std::error_code copyInKernel(PosixFile& target, std::uint64_t& offset, std::uint64_t& count) {
        while (count > 0) {
            std::uint64_t run = count;
            const off_t data = ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_DATA);
            if (data < 0 && errno != ENXIO) return lastError();
            const std::uint64_t hole =
                data < 0 ? count : std::min<std::uint64_t>(static_cast<std::uint64_t>(data) - offset, count);
            if (hole > 0) {
                if (data < 0) {
                    // No data from here on: the hole must lie within the file, or the file ended early.
                    struct stat info {};
                    if (::fstat(descriptor_, &info) != 0) return lastError();
                    if (static_cast<std::uint64_t>(info.st_size) < offset + count)
                        return std::make_error_code(std::errc::io_error);
                }
                if (const std::error_code error = target.passHole(hole)) return error;
                offset += hole;
                count -= hole;
                continue;
            }
            const off_t end = ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_HOLE);
            if (end > static_cast<off_t>(offset))
                run = std::min<std::uint64_t>(static_cast<std::uint64_t>(end) - offset, count);
            // A run that lands shifted within the target's blocks can share none of them, and the
            // kernel then copies it page by page, each page split over two of the target's: on ext4
            // that took 1.3 times the processor time of reading and writing it in pieces that stay
            // in the processor's cache.
            if (run >= kShiftedRunInMemory && !target.alignedWith(offset) && !copiesOnTheServer(descriptor_)) {
                if (const std::error_code error = copyThroughMemory(target, offset, run)) return error;
                offset += run;
                count -= run;
                continue;
            }
            while (run > 0) {
                auto from = static_cast<std::int64_t>(offset);
                const long copied = copyFileRangeCall()(descriptor_, &from, target.descriptor_,
                                                        static_cast<std::size_t>(target.alignedPiece(run)));
                if (copied < 0) {
                    if (errno == EINTR) continue;
                    return copyRefused(errno) ? std::error_code{} : lastError();
                }
                if (copied == 0) return std::make_error_code(std::errc::io_error);
                offset += static_cast<std::uint64_t>(copied);
                count -= static_cast<std::uint64_t>(copied);
                run -= static_cast<std::uint64_t>(copied);
            }
        }
        return {};
    }

    // How much of a run of `run` bytes one kernel copy into this file should take. The kernel
    // copies through a pipe, 64 KiB at a time from where the call starts, and this file's page cache
    // takes each of them in pages no larger than the alignment of its place: a copy that starts off a
    // 64 KiB boundary (a header of 4 KiB written first) fills the file with small pages, which on ext4
    // took 1.4 times as long to copy and 1.2 times as long to sync. So a first piece ends at this
    // file's next 64 KiB boundary. Where the two lie alike within a block, that is a block's end in
    // both, so that the pieces after it start on a block: a file system that shares extents (XFS,
    // btrfs) shares the whole blocks of such a range, whereas it copies one that starts within a
    // block byte by byte.
    std::uint64_t alignedPiece(std::uint64_t run) {
        const std::uint64_t piece = std::min<std::uint64_t>(run, kMaximumTransfer);
        const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
        if (position < 0) return piece;
        const std::uint64_t within = static_cast<std::uint64_t>(position) % kKernelCopyPiece;
        return within == 0 ? piece : std::min(piece, kKernelCopyPiece - within);
    }

    // Reads and writes `count` bytes from `offset` on, in pieces small enough that what was read
    // is still in the processor's cache when it is written (1 MiB pieces took twice as long). The
    // first piece ends on a 64 KiB boundary of the target, as in alignedPiece(): pieces that all
    // started off one took 1.15 times as long on ext4.
    std::error_code copyThroughMemory(PosixFile& target, std::uint64_t offset, std::uint64_t count) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kShiftedPiece)));
        const off_t position = ::lseek(target.descriptor_, 0, SEEK_CUR);
        const std::uint64_t within = position < 0 ? 0 : static_cast<std::uint64_t>(position) % kKernelCopyPiece;
        std::uint64_t first =
            within == 0 ? buffer.size() : std::min<std::uint64_t>(buffer.size(), kKernelCopyPiece - within);
        while (count > 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, first));
            first = buffer.size();
            std::size_t read = 0;
            if (const std::error_code error = readAt(offset, {buffer.data(), piece}, read)) return error;
            if (read == 0) return std::make_error_code(std::errc::io_error);
            if (const std::error_code error = target.write({buffer.data(), read})) return error;
            offset += read;
            count -= read;
        }
        return {};
    }

    // Whether bytes from `offset` of another file would start at the same place within a block here.
    bool alignedWith(std::uint64_t offset) {
        const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
        return position < 0 || static_cast<std::uint64_t>(position) % kBlock == offset % kBlock;
    }

    // Moves the position `length` bytes on, the file growing to it, without writing.
    std::error_code passHole(std::uint64_t length) {
        const off_t end = ::lseek(descriptor_, static_cast<off_t>(length), SEEK_CUR);
        if (end < 0) return lastError();
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) return lastError();
        if (info.st_size < end && ::ftruncate(descriptor_, end) != 0) return lastError();
        return {};
    }

    int descriptor_;
};

std::error_code openDescriptor(const char* path, int flags, mode_t mode, std::unique_ptr<File>& file) {
    int descriptor;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return lastError();
    file = std::make_unique<PosixFile>(descriptor);
    return {};
}

class PosixFileSystem final : public FileSystem {
public:
    std::error_code executablePath(std::string& path) override { return readSymlink("/proc/self/exe", path); }

    std::error_code open(const std::string& path, OpenMode mode, std::unique_ptr<File>& file) override {
        // O_NONBLOCK keeps a FIFO or a device from stalling the open; it changes nothing for regular files.
        const int access = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
        return openDescriptor(path.c_str(), access | O_NONBLOCK, 0, file);
    }

    std::error_code createUnnamed(const std::string& directory, std::unique_ptr<File>& file) override {
        const std::error_code error = openDescriptor(directory.c_str(), O_TMPFILE | O_RDWR, 0600, file);
        // Kernels and file systems without unnamed files answer with one of these.
        if (error == std::errc::operation_not_supported || error == std::errc::is_a_directory ||
            error == std::errc::invalid_argument)
            return std::make_error_code(std::errc::not_supported);
        return error;
    }

    std::error_code link(File& file, const std::string& path) override {
        const int descriptor = static_cast<PosixFile&>(file).descriptor();
        // Through /proc no privilege is needed; AT_EMPTY_PATH is the way where /proc is missing.
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", descriptor);
        if (::linkat(AT_FDCWD, procPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
        if (errno != ENOENT) return lastError();
        return ::linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? std::error_code{} : lastError();
    }

    std::error_code createExclusive(const std::string& path, std::unique_ptr<File>& file) override {
        return openDescriptor(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, file);
    }

    std::error_code rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
    }

    std::error_code exchange(const std::string& first, const std::string& second) override {
        if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return {};
        // Kernels and file systems that cannot swap two names answer with one of these.
        if (errno == EINVAL || errno == ENOSYS || keepsNone(errno))
            return std::make_error_code(std::errc::not_supported);
        return lastError();
    }

    std::error_code mayRemove(const std::string& path) override {
        struct stat folder {};
        struct stat entry {};
        if (::stat(directoryOf(path).c_str(), &folder) != 0 || ::lstat(path.c_str(), &entry) != 0) return lastError();
        if ((folder.st_mode & S_ISVTX) == 0) return {};
        const uid_t user = ::geteuid();
        if (entry.st_uid == user || folder.st_uid == user || hasCapability(kCapabilityFileOwner)) return {};
        return std::make_error_code(std::errc::operation_not_permitted);
    }

    std::error_code remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? std::error_code{} : lastError();
    }

    std::error_code createDirectory(const std::string& path) override {
        return ::mkdir(path.c_str(), 0777) == 0 ? std::error_code{} : lastError();
    }

    std::error_code syncDirectory(const std::string& directory) override {
        std::unique_ptr<File> handle;
        if (const std::error_code error = openDescriptor(directory.c_str(), O_RDONLY | O_DIRECTORY, 0, handle))
            return error;
        const std::error_code error = handle->sync();
        // A file system that cannot sync a directory says so with EINVAL; there is nothing more to do there.
        return error == std::errc::invalid_argument ? std::error_code{} : error;
    }

    std::error_code readSymlink(const std::string& path, std::string& target) override {
        std::string buffer(256, '\0');
        for (;;) {
            const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (length < 0) return lastError();
            if (static_cast<std::size_t>(length) < buffer.size()) {
                buffer.resize(static_cast<std::size_t>(length));
                target = std::move(buffer);
                return {};
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::error_code status(const std::string& path, FileStatus& status) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return lastError();
        status = toFileStatus(info);
        return {};
    }

    std::error_code entryStatus(const std::string& path, FileStatus& status) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return lastError();
        status = toFileStatus(info);
        return {};
    }

    std::error_code listDirectory(const std::string& directory, std::vector<std::string>& names) override {
        // Closed on every way out, std::bad_alloc from the list included.
        const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
        if (!stream) return lastError();
        names.clear();
        errno = 0;
        while (const dirent* entry = ::readdir(stream.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
            errno = 0;
        }
        return errno != 0 ? lastError() : std::error_code{};
    }

    unsigned newFilePermissions() override {
        // Reading the mask from /proc leaves it untouched; umask() would have to set it to read it.
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0)
                return 0666u & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        }
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return 0666u & ~static_cast<unsigned>(mask);
    }
};

}  // namespace

FileSystem& FileSystem::standard() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace files

// ---- Picture files (PlatformFiles.h) -------------------------------------------------------------

namespace files {

void setCopyFileRangeCall(CopyFileRangeCall call) {
    copyFileRangeCall() = call ? std::move(call) : systemCopyFileRange;
}

long systemCopyFileRange(int in, std::int64_t* inOffset, int out, std::size_t count) {
    off64_t offset = *inOffset;
    const ssize_t copied = ::copy_file_range(in, &offset, out, nullptr, count, 0);
    *inOffset = offset;
    return copied;
}

std::error_code entryLength(const std::string& path, std::uint64_t& length) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || ::lstat(path.c_str(), &info) != 0) return lastError();
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return {};
}

namespace {

// Writing to a FIFO whose reader has gone raises SIGPIPE, which would end the program: it is held
// back during the write, which then fails with EPIPE like any other write.
class InPlaceFile final : public File {
public:
    explicit InPlaceFile(std::unique_ptr<File> file) : file_(std::move(file)) {}

    std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        return file_->read(buffer, bytesRead);
    }
    std::error_code write(std::span<const std::uint8_t> bytes) override {
        sigset_t pipeSignal;
        sigset_t previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const std::error_code error = file_->write(bytes);
        if (error == std::errc::broken_pipe) {
            const timespec noWait{};
            while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return error;
    }
    std::error_code sync() override { return file_->sync(); }
    std::error_code tryLock() override { return file_->tryLock(); }
    std::error_code status(FileStatus& status) override { return file_->status(status); }
    std::error_code setPermissions(unsigned permissions) override { return file_->setPermissions(permissions); }
    std::error_code setOwner(std::uint32_t owner, std::uint32_t group) override {
        return file_->setOwner(owner, group);
    }

private:
    std::unique_ptr<File> file_;
};

}  // namespace

std::error_code openForWritingInPlace(const std::string& path, std::unique_ptr<File>& file) {
    std::unique_ptr<File> opened;
    if (const std::error_code error = openDescriptor(path.c_str(), O_WRONLY | O_NONBLOCK, 0, opened)) return error;
    const int descriptor = static_cast<PosixFile&>(*opened).descriptor();
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError();
    file = std::make_unique<InPlaceFile>(std::move(opened));
    return {};
}

}  // namespace files
