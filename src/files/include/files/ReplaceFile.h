#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "files/ByteSink.h"
#include "files/FileSystem.h"

namespace files {

// Where a locked replace that another program's file at the name refused keeps its new file: beside
// the name given to replaceFile, in place of the file that an earlier refused replace kept here
// while it is still that one, else under the first free name of nameFor(path, 1), (path, 2), ...
// It stays open and locked here, so that no other writer takes it meanwhile.
struct AsideFile {
    std::function<std::string(const std::string& path, int number)> nameFor;
    // Said of it in the error, before its path ("the records are saved beside it, in ").
    std::string saying;
    std::string path;
    std::unique_ptr<File> file;
};

// How replaceFile treats the file it replaces.
struct ReplaceOptions {
    // The replace of a file that writers share under its advisory lock (the catalogue): the existing
    // file's lock must be ours, either `held` (a file whose lock the caller holds) or taken for this
    // replace without waiting; the new file is locked before it gets the name, so the lock never
    // lapses, and is handed back. Temporary files of the target that no replace holds (left by a kill)
    // are removed first. Without it nothing is locked and no temporary file is touched but our own.
    //
    // The new file takes the name only while the name still leads to that locked file: the two names
    // are swapped in one step and swapped back when what comes back is not it (TemporaryFile::
    // renameOverHeld). When another file has taken the name (a program that ignores the lock renamed
    // one over it, a link now leads elsewhere, the name is gone), nothing at the name is touched and
    // the replace fails with EFCreateError, reason "another program replaced it"; with `aside`, the
    // new file, whole and synced, is kept there first, and the reason names it.
    bool lockNewFile = false;
    File* held = nullptr;
    AsideFile* aside = nullptr;
    // The reason given when another open file holds the existing file's lock.
    std::string heldElsewhereReason = "the file is locked by another program";
    // An existing file that is no regular file (a FIFO, a device) is written in place, without a
    // temporary file; otherwise it is refused, "not a regular file".
    bool writeSpecialFilesInPlace = false;
    // The new file gets the replaced file's permission bits, access control list and user attributes,
    // and its owner and group as far as the process may set them (root: both; the owner: a group of
    // its own). Otherwise, and for a new file, the new file is the process's, with a new file's bits:
    // 0666 less the file mode mask. A file kept aside gets the held file's.
    bool keepOwnership = true;
};

// What a replace that succeeded hands back.
struct Replaced {
    // The new file, still open and locked, under ReplaceOptions::lockNewFile; else null.
    std::unique_ptr<File> file;
    // The error of syncing the directory after the rename, which is no failed replace: the new file
    // is in place, only a crash in the next moments could bring the old one back.
    std::error_code directorySync;
};

// Replaces the file at `path` so that it never tears: the content that `writeContent` sends to its
// sink goes to a temporary file beside the target (files/TemporaryFile.h), which is synced, given
// its owner and permissions and renamed over the target in one step; then the directory is synced.
// A symbolic link is followed: the file it leads to is replaced, not the link. A missing file is
// created.
//
// Errors, each with the system's reason where there is one:
// - base::EFCreateError "Cannot create file <path>" when the file cannot be replaced: a link cannot
//   be followed, the target is a folder or no regular file (unless written in place), has no write
//   bit at all (read-only for everyone, root included), cannot be opened for writing by this
//   process, lies in a folder where only its owner may rename over it (the sticky bit of /tmp), its
//   lock is held elsewhere, or the temporary file cannot be made. Nothing is written. Also, after the
//   new file is written, when another program's file has taken a locked file's name (see lockNewFile).
// - base::EWriteError "Stream write error" when anything after that fails, `writeContent` included
//   (its EWriteError passes unchanged, its other base::Exception becomes one with its text as the
//   reason; std::bad_alloc and anything else pass unchanged). The replaced file is then as it was
//   and no temporary file stays behind; a file written in place holds what was written.
Replaced replaceFile(const std::string& path, FileSystem& fileSystem, const ReplaceOptions& options,
                     const std::function<void(ByteSink&)>& writeContent);

// Keeps the content that `writeContent` sends where `aside` says, as a locked replace that found
// another file at the name does: whole, synced and locked, with the permission bits, access control
// list, user attributes, owner and group of `like` (the held file). Nothing at `path` is touched.
// Returns the path of the file kept. Errors as replaceFile's: EFCreateError when the temporary file
// cannot be made, EWriteError for anything after that, no temporary file left behind.
std::string writeAside(const std::string& path, FileSystem& fileSystem, File& like, AsideFile& aside,
                       const std::function<void(ByteSink&)>& writeContent);

// Opens the existing file at `path` and takes its lock without waiting. A replace by another program
// may rename a new file over the name between the open and the lock; the lock is then taken on the
// new file, or the two programs would both believe they hold it. errc::resource_unavailable_try_again
// while another open file holds the lock.
std::error_code openLocked(FileSystem& fileSystem, const std::string& path, OpenMode mode, std::unique_ptr<File>& file,
                           FileStatus& status);

}  // namespace files
