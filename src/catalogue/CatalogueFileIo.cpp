// Reading a catalogue file whole, and replacing one so that it never tears: the new content goes to a
// temporary file in the same directory (unnamed where the file system allows), is synced, gets the old
// file's permission bits, owner and group and is renamed over the old file, after which the directory
// is synced. A writer locks the catalogue for as long as it may change it, so two never work on one
// file at once; readers take no lock, as every file that they can open is whole.

#include <base/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "DataPacket.h"
#include "FileBuffer.h"
#include "FileInput.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/DataPacketSink.h"
#include "files/FileSystem.h"
#include "files/TemporaryFile.h"

namespace catalogue {
namespace {

// A lock taken on a file that a rename replaced in the meantime is retried on the new file this often.
constexpr int kLockAttempts = 8;

constexpr const char* kCatalogueFileName = "Immagini.cds";
// What readCatalogueFile's check sees of a file before the rest is read: a packet's header.
constexpr std::size_t kCheckedStartLength = packet::kHeaderLength;

// Opens `path` and takes its lock. A save by another program may rename a new file over the name
// between the open and the lock; the lock must then be taken on the new file, or the two programs
// would both believe they hold the catalogue.
std::error_code openLocked(files::FileSystem& fileSystem, const std::string& path, files::OpenMode mode,
                           std::unique_ptr<files::File>& file, files::FileStatus& status) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        std::unique_ptr<files::File> candidate;
        if (const std::error_code error = fileSystem.open(path, mode, candidate)) return error;
        if (const std::error_code error = candidate->tryLock()) return error;
        files::FileStatus opened;
        if (const std::error_code error = candidate->status(opened)) return error;
        files::FileStatus named;
        if (const std::error_code error = fileSystem.status(path, named)) return error;
        if (opened.device == named.device && opened.inode == named.inode) {
            file = std::move(candidate);
            status = opened;
            return {};
        }
    }
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

bool sameFile(const files::FileStatus& a, const files::FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

// The reason given with a file error: a lock held elsewhere is named for what it means here.
std::string reasonOf(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again ? kOpenInAnotherProgram : error.message();
}

[[noreturn]] void throwWriteError(const std::error_code& error) {
    throw base::EWriteError(base::kStreamWriteError, error.message());
}

void checkWrite(const std::error_code& error) {
    if (error) throwWriteError(error);
}

// A save killed between naming its temporary file and the rename leaves that file behind; the next
// save of the same catalogue removes it. Only files of this catalogue's temporary pattern are looked
// at, and only those whose lock is free. Every failure here is ignored: it is tidying, not saving.
void removeStaleTemporaries(files::FileSystem& fileSystem, const std::string& target) {
    const std::string directory = files::directoryOf(target);
    const std::string targetBaseName = files::baseNameOf(target);
    std::vector<std::string> names;
    if (fileSystem.listDirectory(directory, names)) return;
    for (const std::string& name : names) {
        if (!files::isTemporaryNameFor(name, targetBaseName)) continue;
        const std::string stale = files::joinPath(directory, name);
        std::unique_ptr<files::File> file;
        if (fileSystem.open(stale, files::OpenMode::Read, file) || file->tryLock()) continue;
        (void)fileSystem.remove(stale);
    }
}

// Only root may give a file away, and only the file's owner who belongs to a group may give the file
// that group: the replaced file's owner and group are kept as far as the process may, else the new
// file stays the saver's, in the saver's group or just the group alone kept.
void keepOwnerAndGroup(files::File& file, const files::FileStatus& replaced) {
    if (file.setOwner(replaced.owner, replaced.group)) (void)file.setOwner(files::kUnchangedOwner, replaced.group);
}

// Replaces the file that `path` leads to. `held` is the writer's lock: the file it holds, the lock
// passing to the new file; null for a writer that locks the existing file for this save only.
std::error_code replaceFile(const std::string& path, files::FileSystem& fileSystem, std::unique_ptr<files::File>& held,
                            const std::function<void(DataPacketSink&)>& writeContent) {
    const auto cannotCreate = [&path](std::string reason) {
        return base::EFCreateError(base::cannotCreateFile(path), std::move(reason));
    };

    std::string target;
    if (std::string reason; !files::followLinks(fileSystem, path, target, reason))
        throw cannotCreate(std::move(reason));
    std::unique_ptr<files::File> existing;
    files::FileStatus existingStatus;
    std::error_code openError;
    if (held) {
        // Opening for writing is the test of whether this user may replace the file.
        openError = fileSystem.open(target, files::OpenMode::Write, existing);
        if (!openError) openError = existing->status(existingStatus);
        files::FileStatus heldStatus;
        if (!openError) openError = held->status(heldStatus);
        // Another file under the name (put there by a program that ignores the lock) is locked in turn.
        if (!openError && !sameFile(heldStatus, existingStatus)) openError = existing->tryLock();
    } else {
        openError = openLocked(fileSystem, target, files::OpenMode::Write, existing, existingStatus);
    }
    const bool replacing = !openError;
    if (openError && openError != std::errc::no_such_file_or_directory) throw cannotCreate(reasonOf(openError));
    if (replacing && !existingStatus.regular) throw cannotCreate("not a regular file");
    // Without any write bit the file counts as read-only for everyone, root included.
    if (replacing && (existingStatus.permissions & 0222u) == 0) throw cannotCreate("the file is read-only");

    if (replacing) removeStaleTemporaries(fileSystem, target);
    files::TemporaryFile temporary(fileSystem);
    // Locked, so that the lock is on the file from the moment it gets the target's name, and so that
    // no clean-up takes it for a stale one.
    std::error_code createError = temporary.create(target);
    if (!createError) createError = temporary.file().tryLock();
    if (createError) throw cannotCreate(reasonOf(createError));

    try {
        files::FileSink sink(temporary.file());
        writeContent(sink);
        if (replacing) keepOwnerAndGroup(temporary.file(), existingStatus);
        checkWrite(
            temporary.file().setPermissions(replacing ? existingStatus.permissions : fileSystem.newFilePermissions()));
        checkWrite(temporary.file().sync());
        checkWrite(temporary.renameOver(target));
    } catch (const base::EWriteError&) {
        throw;
    } catch (const base::Exception& error) {
        throw base::EWriteError(base::kStreamWriteError, error.what());
    }
    // The new file, locked, is in place: from here on the save has happened.
    held = temporary.release();
    existing.reset();
    return fileSystem.syncDirectory(files::directoryOf(target));
}

}  // namespace

CatalogueLock::CatalogueLock() = default;
CatalogueLock::CatalogueLock(CatalogueLock&&) noexcept = default;
CatalogueLock& CatalogueLock::operator=(CatalogueLock&&) noexcept = default;
CatalogueLock::~CatalogueLock() = default;

bool CatalogueLock::held() const { return file_ != nullptr; }

void CatalogueLock::release() { file_.reset(); }

std::string cataloguePath() {
    std::string executable;
    if (files::FileSystem::standard().executablePath(executable) || executable.find('/') == std::string::npos)
        throw base::EFOpenError(base::cannotOpenFile(kCatalogueFileName));
    return executable.substr(0, executable.rfind('/') + 1) + kCatalogueFileName;
}

CatalogueLock lockCatalogue(const std::string& path, files::FileSystem& fileSystem) {
    CatalogueLock lock;
    files::FileStatus status;
    if (const std::error_code error = openLocked(fileSystem, path, files::OpenMode::Read, lock.file_, status))
        throw base::EFOpenError(base::cannotOpenFile(path), reasonOf(error));
    if (!status.regular) throw base::EFOpenError(base::cannotOpenFile(path), "not a regular file");
    lock.path_ = path;
    lock.fileSystem_ = &fileSystem;
    return lock;
}

SharedBytes readCatalogueFile(const std::string& path, files::FileSystem& fileSystem) {
    return readCatalogueFile(path, fileSystem, [](std::span<const std::uint8_t>) {});
}

SharedBytes readCatalogueFile(const std::string& path, files::FileSystem& fileSystem,
                              const std::function<void(std::span<const std::uint8_t>)>& checkStart) {
    files::FileStatus status;
    const std::unique_ptr<files::File> file = openForReading(fileSystem, path, status);
    if (status.size == 0) {
        SharedBytes content = readToEnd(*file);
        checkStart(content.bytes().first(std::min(content.size(), kCheckedStartLength)));
        return content;
    }
    if (status.size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();

    // The start is checked before memory for the whole file is asked for or any more of it read.
    const auto size = static_cast<std::size_t>(status.size);
    std::uint8_t header[kCheckedStartLength];
    const std::size_t headerSize = std::min(size, sizeof header);
    readExactly(*file, {header, headerSize});
    checkStart({header, headerSize});

    std::shared_ptr<std::uint8_t> buffer = allocateFileBuffer(size);
    std::uint8_t* const data = buffer.get();
    std::memcpy(data, header, headerSize);
    // A file cut short while being read (by a program that writes it in place) ends in an error.
    readExactly(*file, {data + headerSize, size - headerSize});
    return SharedBytes(std::move(buffer), data, size);
}

std::error_code writeCatalogueFile(CatalogueLock& lock, const std::function<void(DataPacketSink&)>& writeContent) {
    if (!lock.held())
        throw base::EFCreateError(base::cannotCreateFile(lock.path_), "the catalogue is not locked for changing");
    return replaceFile(lock.path_, *lock.fileSystem_, lock.file_, writeContent);
}

std::error_code writeCatalogueFile(const std::string& path, files::FileSystem& fileSystem,
                                   const std::function<void(DataPacketSink&)>& writeContent) {
    std::unique_ptr<files::File> lockForThisSave;
    return replaceFile(path, fileSystem, lockForThisSave, writeContent);
}

}  // namespace catalogue
