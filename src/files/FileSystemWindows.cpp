// The one place with Windows file calls: the standard FileSystem and the picture files' calls.
// Paths are UTF-8 inside the program and UTF-16 at the system, always made absolute and given the
// "\\?\" prefix, so that names longer than MAX_PATH work.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "PlatformFiles.h"
#include "files/FileSystem.h"

namespace files {
namespace {

// A single read or write moves at most this much: the calls take 32-bit counts.
constexpr DWORD kMaximumTransfer = DWORD{1} << 30;

// The writer's lock is one byte far beyond any data, since a locked range of a Windows file cannot
// be read through other handles: readers keep reading while a writer holds the file.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

// Every handle lets others read, write, rename and delete the file: a held catalogue must stay
// readable by others and replaceable by this program's own save.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code errorOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return std::make_error_code(std::errc::resource_unavailable_try_again);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_DIRECTORY:
        return std::make_error_code(std::errc::not_a_directory);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return std::make_error_code(std::errc::not_supported);
    default:
        return {static_cast<int>(code), std::system_category()};
    }
}

std::error_code lastError() { return errorOf(::GetLastError()); }

std::error_code widen(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::make_error_code(std::errc::invalid_argument);
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::make_error_code(std::errc::illegal_byte_sequence);
    wide.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return {};
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// "\\?\C:\dir\name" or "\\?\UNC\server\share\name" for any UTF-8 name, relative ones resolved
// against the current directory; the system then takes the name as it is, of any length.
std::error_code systemPath(const std::string& path, std::wstring& result) {
    if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::wstring wide;
    if (const std::error_code error = widen(path, wide)) return error;
    if (wide.starts_with(L"\\\\?\\")) {
        result = std::move(wide);
        return {};
    }
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return lastError();
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.starts_with(L"\\\\.\\")) {  // a device: no prefix can make its name longer
        result = std::move(full);
    } else if (full.starts_with(L"\\\\")) {
        result = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        result = L"\\\\?\\" + full;
    }
    return {};
}

// The name the program shows for a system path: without the "\\?\" prefix.
std::string programPath(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + narrow(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return narrow(path.substr(4));
    return narrow(path);
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

std::uint64_t combine(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

std::error_code statusOf(HANDLE handle, FileStatus& status) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information)) {
        // Pipes and devices have no file information; they are simply not regular files.
        if (::GetFileType(handle) != FILE_TYPE_DISK) {
            status = FileStatus{};
            status.permissions = 0666u;
            return {};
        }
        return lastError();
    }
    status = FileStatus{};
    status.regular = (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                     ::GetFileType(handle) == FILE_TYPE_DISK;
    status.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.size = combine(information.nFileSizeHigh, information.nFileSizeLow);
    // 100-nanosecond steps since 1601.
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    status.modified = (static_cast<std::int64_t>(combine(information.ftLastWriteTime.dwHighDateTime,
                                                         information.ftLastWriteTime.dwLowDateTime)) -
                       kFrom1601To1970) *
                      100;
    // The read-only attribute is the one permission a Windows file shows: read-only for everyone.
    status.permissions = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
    // The volume's serial number and the file's index identify the file behind a name.
    status.device = information.dwVolumeSerialNumber;
    status.inode = combine(information.nFileIndexHigh, information.nFileIndexLow);
    return {};
}

bool sameFile(const FileStatus& a, const FileStatus& b) { return a.device == b.device && a.inode == b.inode; }

class WindowsFile;

// Every open file of the program, so that a rename can close those of the file it replaces where
// the system renames no file over an open one.
struct OpenFiles {
    std::mutex mutex;
    std::vector<WindowsFile*> files;
};

OpenFiles& openFiles() {
    static OpenFiles* const instance = new OpenFiles;  // never destroyed: files may close as the program ends
    return *instance;
}

class WindowsFile final : public File {
public:
    // The volume is the handle's for its whole life, and is read while the name is the one it was
    // opened by: Wine no longer reports it for a file that has since been renamed.
    WindowsFile(HANDLE handle, std::wstring name, DWORD access, DWORD flags)
        : handle_(handle), name_(std::move(name)), access_(access), flags_(flags) {
        if (FileStatus opened; !statusOf(handle, opened)) identity_ = opened;
        const std::lock_guard guard(openFiles().mutex);
        openFiles().files.push_back(this);
    }
    ~WindowsFile() override {
        const std::lock_guard guard(openFiles().mutex);
        std::erase(openFiles().files, this);
    }

    HANDLE handle() const { return handle_.get(); }
    const FileStatus& identity() const { return identity_; }

    // Closes the handle for a rename over the file; resume() opens it again by its name, locked as
    // it was, when the file stays.
    void suspend() { handle_.reset(); }
    void resume() {
        handle_.reset(::CreateFileW(name_.c_str(), access_, kShareAll, nullptr, OPEN_EXISTING, flags_, nullptr));
        if (locked_) (void)tryLock();
    }

    std::error_code read(std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        bytesRead = 0;
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaximumTransfer));
        if (!::ReadFile(handle_.get(), buffer.data(), wanted, &count, nullptr)) {
            // The writing end of a pipe closed: the end of what it gives.
            if (::GetLastError() == ERROR_BROKEN_PIPE) return {};
            return lastError();
        }
        bytesRead = count;
        return {};
    }

    // A synchronous handle's read at an offset moves its position, which is put back.
    std::error_code readAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& bytesRead) override {
        bytesRead = 0;
        LARGE_INTEGER none{};
        LARGE_INTEGER position{};
        if (!::SetFilePointerEx(handle_.get(), none, &position, FILE_CURRENT)) return lastError();
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kMaximumTransfer));
        const bool read = ::ReadFile(handle_.get(), buffer.data(), wanted, &count, &at);
        const DWORD failure = read ? ERROR_SUCCESS : ::GetLastError();
        (void)::SetFilePointerEx(handle_.get(), position, nullptr, FILE_BEGIN);
        if (!read && failure != ERROR_HANDLE_EOF) return errorOf(failure);
        bytesRead = count;
        return {};
    }

    std::error_code skip(std::uint64_t count) override {
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(count);
        LARGE_INTEGER position;
        if (!::SetFilePointerEx(handle_.get(), distance, &position, FILE_CURRENT)) return lastError();
        // A seek past the end succeeds; the file's length tells whether it was cut short.
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(handle_.get(), &size)) return lastError();
        return position.QuadPart > size.QuadPart ? std::make_error_code(kFileEndedFirst) : std::error_code{};
    }

    std::error_code write(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaximumTransfer));
            if (!::WriteFile(handle_.get(), bytes.data(), piece, &written, nullptr)) return lastError();
            if (written == 0) return std::make_error_code(std::errc::io_error);
            bytes = bytes.subspan(written);
        }
        return {};
    }

    std::error_code sync() override { return ::FlushFileBuffers(handle_.get()) ? std::error_code{} : lastError(); }

    std::error_code tryLock() override {
        OVERLAPPED place{};
        place.Offset = kLockOffsetLow;
        place.OffsetHigh = kLockOffsetHigh;
        if (::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
            locked_ = true;
            return {};
        }
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        // A folder or a device has no byte ranges to lock; as elsewhere, it is refused as no regular
        // file afterwards, not for its lock.
        if (FileStatus opened; !statusOf(handle_.get(), opened) && !opened.regular) return {};
        return errorOf(code);
    }

    std::error_code status(FileStatus& status) override {
        if (const std::error_code error = statusOf(handle_.get(), status)) return error;
        status.device = identity_.device;
        return {};
    }

    std::error_code setPermissions(unsigned permissions) override {
        FILE_BASIC_INFO information;
        if (!::GetFileInformationByHandleEx(handle_.get(), FileBasicInfo, &information, sizeof information))
            return lastError();
        const DWORD attributes = (permissions & 0222u) == 0 ? (information.FileAttributes | FILE_ATTRIBUTE_READONLY)
                                                            : (information.FileAttributes & ~FILE_ATTRIBUTE_READONLY);
        if (attributes == information.FileAttributes) return {};
        information.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
        // Zero times are left as they are.
        information.CreationTime.QuadPart = information.LastAccessTime.QuadPart = 0;
        information.LastWriteTime.QuadPart = information.ChangeTime.QuadPart = 0;
        return ::SetFileInformationByHandle(handle_.get(), FileBasicInfo, &information, sizeof information)
                   ? std::error_code{}
                   : lastError();
    }

    // A new file belongs to its creator, and its access follows its folder's; there are no owner
    // and group numbers to give.
    std::error_code setOwner(std::uint32_t, std::uint32_t) override { return {}; }

private:
    Handle handle_;
    std::wstring name_;
    DWORD access_;
    DWORD flags_;
    FileStatus identity_;
    bool locked_ = false;
};

std::error_code openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                           std::unique_ptr<File>& file) {
    std::wstring name;
    if (const std::error_code error = systemPath(path, name)) return error;
    HANDLE handle = ::CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    file = std::make_unique<WindowsFile>(handle, std::move(name), access, flags);
    return {};
}

// Renames with POSIX semantics where the system has them (Windows 10 1809 and later, on NTFS): the
// name is replaced in one step even while other programs (a reader, this program's own lock) have
// the old file open. Elsewhere (older systems, Wine) the move below is the same single rename, but
// fails while the old file is open.
bool renameReplacingOpenFile(const std::wstring& from, const std::wstring& to) {
    Handle source(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!source.valid()) return false;
    const std::size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* information = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // FileRenameInfoEx and its flags, which the headers name only for Windows 10 builds.
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    // The flags share their place with the old ReplaceIfExists, at the start.
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    information->RootDirectory = nullptr;
    information->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(information->FileName, to.data(), nameBytes);
    return ::SetFileInformationByHandle(source.get(), kRenameInfoEx, information, static_cast<DWORD>(buffer.size()));
}

// The identity (volume and index) of the file at the system path `name`.
std::error_code identityAt(const std::wstring& name, FileStatus& status) {
    Handle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return lastError();
    return statusOf(file.get(), status);
}

bool refusedForAnOpenFile(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

// A rename over a file that is open, where the system refuses it (Windows before 10, Wine): this
// program's own handles on that file (a writer's lock, the replace's test of it) are closed for the
// moment of the rename, and the rename is tried a few times over a second and a half, as SQLite does
// on Windows, since any other program that opens the file for a moment (a writer that is then
// refused, a reader, a virus scanner) makes it fail too. Each try goes ahead only while `target`
// still holds the same file: with the lock let go, another writer may have saved in the meantime,
// and the rename then fails with errc::resource_unavailable_try_again. When it fails, the handles
// are opened again, locked as they were.
std::error_code renameOverOpenFile(const std::wstring& source, const std::wstring& target, DWORD code) {
    FileStatus old;
    if (identityAt(target, old)) return errorOf(code);
    std::vector<WindowsFile*> suspended;
    const std::lock_guard guard(openFiles().mutex);
    for (WindowsFile* file : openFiles().files) {
        if (sameFile(file->identity(), old)) {
            file->suspend();
            suspended.push_back(file);
        }
    }
    constexpr int kAttempts = 10;
    constexpr std::chrono::milliseconds kStep{25};
    std::error_code error = errorOf(code);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        FileStatus now;
        if (identityAt(target, now) || !sameFile(now, old)) {
            error = std::make_error_code(std::errc::resource_unavailable_try_again);
            break;
        }
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error.clear();
            break;
        }
        code = ::GetLastError();
        error = errorOf(code);
        if (!refusedForAnOpenFile(code)) break;
        std::this_thread::sleep_for(kStep * attempt);
    }
    if (error) {
        for (WindowsFile* file : suspended) file->resume();
    }
    return error;
}

class WindowsFileSystem final : public FileSystem {
public:
    std::error_code executablePath(std::string& path) override {
        std::wstring name(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
            if (length == 0) return lastError();
            if (length < name.size()) {
                name.resize(length);
                break;
            }
            name.resize(name.size() * 2);
        }
        path = programPath(name);
        return {};
    }

    std::error_code open(const std::string& path, OpenMode mode, std::unique_ptr<File>& file) override {
        const DWORD access = mode == OpenMode::Read    ? GENERIC_READ
                             : mode == OpenMode::Write ? GENERIC_WRITE
                                                       : GENERIC_READ | GENERIC_WRITE;
        // Backup semantics let a folder open, as on other systems, to report itself as not regular.
        return openHandle(path, access, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, file);
    }

    // Windows has no file without a name that could be given one later.
    std::error_code createUnnamed(const std::string&, std::unique_ptr<File>&) override {
        return std::make_error_code(std::errc::not_supported);
    }

    std::error_code link(File&, const std::string&) override { return std::make_error_code(std::errc::not_supported); }

    std::error_code createExclusive(const std::string& path, std::unique_ptr<File>& file) override {
        return openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, file);
    }

    // MoveFileExW rather than ReplaceFileW: it is one rename, which leaves either the old file or the
    // new one under the name, while ReplaceFileW copies attributes in steps that can fail halfway and
    // leave the name empty. Write-through returns once the rename is on the disk.
    std::error_code rename(const std::string& from, const std::string& to) override {
        std::wstring source;
        std::wstring target;
        if (const std::error_code error = systemPath(from, source)) return error;
        if (const std::error_code error = systemPath(to, target)) return error;
        if (renameReplacingOpenFile(source, target)) return {};
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD code = ::GetLastError();
        return refusedForAnOpenFile(code) ? renameOverOpenFile(source, target, code) : errorOf(code);
    }

    // No file system here swaps two names in one step.
    std::error_code exchange(const std::string&, const std::string&) override {
        return std::make_error_code(std::errc::not_supported);
    }

    // Whether an entry may go is the folder's access list's to say, at the rename itself.
    std::error_code mayRemove(const std::string&) override { return {}; }

    std::error_code createDirectory(const std::string& path) override {
        std::wstring name;
        if (const std::error_code error = systemPath(path, name)) return error;
        if (::CreateDirectoryW(name.c_str(), nullptr)) return {};
        const DWORD code = ::GetLastError();
        // Below a file rather than a folder, as other systems say it.
        if (code == ERROR_PATH_NOT_FOUND) {
            const std::size_t cut = name.find_last_of(L'\\');
            const DWORD parent = ::GetFileAttributesW(name.substr(0, cut).c_str());
            if (cut != std::wstring::npos && parent != INVALID_FILE_ATTRIBUTES && !(parent & FILE_ATTRIBUTE_DIRECTORY))
                return std::make_error_code(std::errc::not_a_directory);
        }
        return errorOf(code);
    }

    // The entry itself: a symbolic link, not what it leads to.
    std::error_code entryStatus(const std::string& path, FileStatus& status) override {
        std::unique_ptr<File> file;
        if (const std::error_code error = openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, file))
            return error;
        return file->status(status);
    }

    std::error_code remove(const std::string& path) override {
        std::wstring name;
        if (const std::error_code error = systemPath(path, name)) return error;
        return ::DeleteFileW(name.c_str()) ? std::error_code{} : lastError();
    }

    // The rename was written through; a folder cannot be flushed on its own here.
    std::error_code syncDirectory(const std::string&) override { return {}; }

    // A symbolic link (or junction) answers with the final path of what it leads to, which is no
    // link; anything else is no link.
    std::error_code readSymlink(const std::string& path, std::string& target) override {
        std::wstring name;
        if (const std::error_code error = systemPath(path, name)) return error;
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return std::make_error_code(std::errc::invalid_argument);
        Handle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file.valid()) return lastError();
        std::wstring final(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetFinalPathNameByHandleW(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                                             FILE_NAME_NORMALIZED);
            if (length == 0) return lastError();
            if (length < final.size()) {
                final.resize(length);
                break;
            }
            final.resize(length);
        }
        target = programPath(final);
        return {};
    }

    std::error_code status(const std::string& path, FileStatus& status) override {
        std::unique_ptr<File> file;
        if (const std::error_code error =
                openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, file))
            return error;
        return file->status(status);
    }

    std::error_code listDirectory(const std::string& directory, std::vector<std::string>& names) override {
        std::wstring pattern;
        if (const std::error_code error = systemPath(directory, pattern)) return error;
        pattern += pattern.ends_with(L'\\') ? L"*" : L"\\*";
        WIN32_FIND_DATAW entry;
        const HANDLE search =
            ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return lastError();
        const struct Close {
            HANDLE search;
            ~Close() { ::FindClose(search); }
        } close{search};
        std::vector<std::string> found;
        do {
            const std::wstring_view name = entry.cFileName;
            if (name != L"." && name != L"..") found.push_back(narrow(name));
        } while (::FindNextFileW(search, &entry));
        if (::GetLastError() != ERROR_NO_MORE_FILES) return lastError();
        names = std::move(found);
        return {};
    }

    unsigned newFilePermissions() override { return 0666u; }
};

}  // namespace

FileSystem& FileSystem::standard() {
    static WindowsFileSystem fileSystem;
    return fileSystem;
}

// ---- Picture files (PlatformFiles.h) -------------------------------------------------------------

std::error_code entryLength(const std::string& path, std::uint64_t& length) {
    // A search pattern would match other names.
    if (path.find_first_of("*?") != std::string::npos)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    std::wstring name;
    if (const std::error_code error = systemPath(path, name)) return error;
    // A search of the folder finds every kind of entry, hidden and system ones too.
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileExW(name.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return lastError();
    ::FindClose(search);
    length = combine(entry.nFileSizeHigh, entry.nFileSizeLow);
    return {};
}

std::error_code openForWritingInPlace(const std::string& path, std::unique_ptr<File>& file) {
    return openHandle(path, GENERIC_WRITE, OPEN_EXISTING, 0, file);
}

}  // namespace files
