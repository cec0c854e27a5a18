#include "files/ReplaceFile.h"

#include "base/Exception.h"

#include <memory>
#include <utility>
#include <vector>

#include "PlatformFiles.h"
#include "files/FileSystem.h"
#include "files/TemporaryFile.h"

namespace files {
namespace {

// A lock taken on a file that a rename replaced in the meantime is retried on the new file this often.
constexpr int kLockAttempts = 8;

bool sameFile(const FileStatus& a, const FileStatus& b) { return a.device == b.device && a.inode == b.inode; }

[[noreturn]] void throwWriteError(const std::error_code& error) {
    throw base::EWriteError(base::kStreamWriteError, error.message());
}

void checkWrite(const std::error_code& error) {
    if (error) throwWriteError(error);
}

// Runs `writeContent` into `sink`: a failure of the content is a failed write.
void writeAll(ByteSink& sink, const std::function<void(ByteSink&)>& writeContent) {
    try {
        writeContent(sink);
    } catch (const base::EWriteError&) {
        throw;
    } catch (const base::Exception& error) {
        throw base::EWriteError(base::kStreamWriteError, error.what());
    }
}

// A replace killed between naming its temporary file and the rename leaves that file behind; the
// next locked replace of the same target removes it. Only files of the target's temporary pattern are
// looked at, and only those whose lock is free. Every failure here is ignored: it is tidying.
void removeStaleTemporaries(FileSystem& fileSystem, const std::string& target) {
    const std::string directory = directoryOf(target);
    const std::string targetBaseName = baseNameOf(target);
    std::vector<std::string> names;
    if (fileSystem.listDirectory(directory, names)) return;
    for (const std::string& name : names) {
        if (!isTemporaryNameFor(name, targetBaseName)) continue;
        const std::string stale = joinPath(directory, name);
        std::unique_ptr<File> file;
        if (fileSystem.open(stale, OpenMode::Read, file) || file->tryLock()) continue;
        (void)fileSystem.remove(stale);
    }
}

// Only root may give a file away, and only the file's owner who belongs to a group may give the file
// that group: the replaced file's owner and group are kept as far as the process may, else the new
// file stays the process's, in its group or just the group alone kept.
void keepOwnerAndGroup(File& file, const FileStatus& replaced) {
    if (file.setOwner(replaced.owner, replaced.group)) (void)file.setOwner(kUnchangedOwner, replaced.group);
}

// Gives `file` the owner, group, permission bits and attributes of `source`, whose status is `status`.
void keepMetadata(File& file, File& source, const FileStatus& status) {
    keepOwnerAndGroup(file, status);
    FileAttributes attributes;
    checkWrite(source.readAttributes(attributes));
    checkWrite(file.setPermissions(status.permissions));
    checkWrite(file.writeAttributes(attributes));
}

constexpr const char* kReplacedElsewhere = "another program replaced it";
// Free names tried for a file kept aside.
constexpr int kAsideNames = 100;

// Puts the new file, whole and synced, where `aside` says. Returns its path.
std::string keepAside(FileSystem& fileSystem, const std::string& path, TemporaryFile& temporary, AsideFile& aside) {
    FileStatus earlier;
    if (aside.file && !aside.file->status(earlier)) {
        bool replaced = false;
        if (!temporary.renameOverHeld(aside.path, earlier, replaced) && replaced) {
            aside.file = temporary.release();
            (void)fileSystem.syncDirectory(directoryOf(aside.path));
            return aside.path;
        }
    }
    for (int number = 1; number <= kAsideNames; ++number) {
        std::string candidate = aside.nameFor(path, number);
        const std::error_code error = temporary.linkAs(candidate);
        if (error == std::errc::file_exists) continue;
        checkWrite(error);
        aside.file = temporary.release();
        aside.path = std::move(candidate);
        (void)fileSystem.syncDirectory(directoryOf(aside.path));
        return aside.path;
    }
    throwWriteError(std::make_error_code(std::errc::file_exists));
}

void writeInPlace(const std::string& path, const std::string& target,
                  const std::function<void(ByteSink&)>& writeContent) {
    std::unique_ptr<File> file;
    if (const std::error_code error = openForWritingInPlace(target, file))
        throw base::EFCreateError(base::cannotCreateFile(path), error.message());
    FileSink sink(*file);
    writeAll(sink, writeContent);
}

}  // namespace

std::string writeAside(const std::string& path, FileSystem& fileSystem, File& like, AsideFile& aside,
                       const std::function<void(ByteSink&)>& writeContent) {
    const auto cannotCreate = [&path](const std::error_code& error) {
        return base::EFCreateError(base::cannotCreateFile(path), error.message());
    };
    FileStatus likeStatus;
    if (const std::error_code error = like.status(likeStatus)) throw cannotCreate(error);
    TemporaryFile temporary(fileSystem);
    std::error_code createError = temporary.create(aside.nameFor(path, 1));
    if (!createError) createError = temporary.file().tryLock();
    if (createError) throw cannotCreate(createError);
    FileSink sink(temporary.file());
    writeAll(sink, writeContent);
    keepMetadata(temporary.file(), like, likeStatus);
    checkWrite(temporary.file().sync());
    return keepAside(fileSystem, path, temporary, aside);
}

std::error_code openLocked(FileSystem& fileSystem, const std::string& path, OpenMode mode, std::unique_ptr<File>& file,
                           FileStatus& status) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        std::unique_ptr<File> candidate;
        if (const std::error_code error = fileSystem.open(path, mode, candidate)) return error;
        if (const std::error_code error = candidate->tryLock()) return error;
        FileStatus opened;
        if (const std::error_code error = candidate->status(opened)) return error;
        FileStatus named;
        if (const std::error_code error = fileSystem.status(path, named)) return error;
        if (sameFile(opened, named)) {
            file = std::move(candidate);
            status = opened;
            return {};
        }
    }
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

Replaced replaceFile(const std::string& path, FileSystem& fileSystem, const ReplaceOptions& options,
                     const std::function<void(ByteSink&)>& writeContent) {
    const auto cannotCreate = [&path](std::string reason) {
        return base::EFCreateError(base::cannotCreateFile(path), std::move(reason));
    };
    const auto reasonOf = [&options](const std::error_code& error) {
        return error == std::errc::resource_unavailable_try_again ? options.heldElsewhereReason : error.message();
    };

    std::string target;
    if (std::string reason; !followLinks(fileSystem, path, target, reason)) throw cannotCreate(std::move(reason));

    // The file whose name the new one takes: under a lock, the held one while the name leads to it.
    FileStatus existingStatus;
    std::error_code openError = fileSystem.status(target, existingStatus);
    FileStatus heldStatus;
    bool heldAtTheName = true;
    if (options.lockNewFile && options.held) {
        if (const std::error_code error = options.held->status(heldStatus)) throw cannotCreate(reasonOf(error));
        if (openError && openError != std::errc::no_such_file_or_directory) throw cannotCreate(reasonOf(openError));
        heldAtTheName = !openError && sameFile(existingStatus, heldStatus);
        if (!heldAtTheName && !options.aside) throw cannotCreate(kReplacedElsewhere);
    }

    std::unique_ptr<File> existing;
    bool replacing = false;
    if (heldAtTheName) {
        // A FIFO is looked at before it is opened: an open for writing fails while nobody reads it.
        if (!openError && !existingStatus.regular) {
            if (!options.writeSpecialFilesInPlace) throw cannotCreate("not a regular file");
            writeInPlace(path, target, writeContent);
            return {};
        }
        // Opening for writing is the test of whether this process may replace the file; it needs no
        // read permission, so a file that is only writable can be replaced.
        if (!openError) {
            if (options.lockNewFile && !options.held) {
                openError = openLocked(fileSystem, target, OpenMode::Write, existing, existingStatus);
            } else {
                openError = fileSystem.open(target, OpenMode::Write, existing);
                if (!openError) openError = existing->status(existingStatus);
            }
        }
        replacing = !openError;
        if (openError && openError != std::errc::no_such_file_or_directory) throw cannotCreate(reasonOf(openError));
        if (replacing && !existingStatus.regular) throw cannotCreate("not a regular file");
        // Without any write bit the file counts as read-only for everyone, root included.
        if (replacing && (existingStatus.permissions & 0222u) == 0) throw cannotCreate("the file is read-only");
        // Found out now rather than by the rename, once the whole file is written.
        if (replacing) {
            if (const std::error_code error = fileSystem.mayRemove(target)) throw cannotCreate(reasonOf(error));
        }
    }
    // The file whose metadata the new one gets: the replaced one, or the held one for a file kept aside.
    File* const metadataSource = !options.keepOwnership ? nullptr
                                 : replacing            ? existing.get()
                                 : heldAtTheName        ? nullptr
                                                        : options.held;
    if (!heldAtTheName) existingStatus = heldStatus;

    if (replacing && options.lockNewFile) removeStaleTemporaries(fileSystem, target);
    TemporaryFile temporary(fileSystem);
    // Locked, so that the lock is on the file from the moment it gets the target's name, and so that
    // no clean-up takes it for a stale one.
    std::error_code createError = temporary.create(heldAtTheName ? target : options.aside->nameFor(path, 1));
    if (!createError && options.lockNewFile) createError = temporary.file().tryLock();
    if (createError) throw cannotCreate(reasonOf(createError));

    FileSink sink(temporary.file());
    writeAll(sink, writeContent);
    if (metadataSource != nullptr) {
        keepMetadata(temporary.file(), *metadataSource, existingStatus);
    } else {
        checkWrite(temporary.file().setPermissions(fileSystem.newFilePermissions()));
    }
    checkWrite(temporary.file().sync());
    // A rename refused because another writer took the file meanwhile (where a rename must let go of
    // the lock for a moment) says so as a lock held elsewhere does.
    const auto checkRename = [&reasonOf](const std::error_code& error) {
        if (error) throw base::EWriteError(base::kStreamWriteError, reasonOf(error));
    };
    bool placed = heldAtTheName;
    if (replacing && options.lockNewFile)
        checkRename(temporary.renameOverHeld(target, existingStatus, placed));
    else if (heldAtTheName)
        checkRename(temporary.renameOver(target));
    if (!placed) {
        if (!options.aside) throw cannotCreate(kReplacedElsewhere);
        const std::string kept = keepAside(fileSystem, path, temporary, *options.aside);
        throw cannotCreate(std::string(kReplacedElsewhere) + "; " + options.aside->saying + kept);
    }

    // The new file is in place: from here on the replace has happened.
    Replaced replaced;
    if (options.lockNewFile) replaced.file = temporary.release();
    existing.reset();
    replaced.directorySync = fileSystem.syncDirectory(directoryOf(target));
    return replaced;
}

}  // namespace files
