#include "files/ReplaceFile.h"

#include <base/Exception.h>

#include <memory>

#include "PlatformFiles.h"
#include "files/FileSystem.h"
#include "files/TemporaryFile.h"

namespace files {
namespace {

void check(const std::error_code& error) {
    if (error) throw base::EWriteError(base::kStreamWriteError);
}

void writeInPlace(const std::string& path, const std::function<void(ByteSink&)>& writeContent) {
    std::unique_ptr<File> file;
    if (openForWritingInPlace(path, file)) throw base::EFCreateError(base::cannotCreateFile(path));
    FileSink sink(*file);
    try {
        writeContent(sink);
    } catch (const base::Exception&) {
        throw base::EWriteError(base::kStreamWriteError);
    }
}

}  // namespace

void replaceFile(const std::string& path, FileSystem& fileSystem, const std::function<void(ByteSink&)>& writeContent) {
    const auto cannotCreate = [&path] { return base::EFCreateError(base::cannotCreateFile(path)); };
    std::string target;
    std::string reason;
    // Like every error of this save, without the system's reason.
    if (!followLinks(fileSystem, path, target, reason)) throw cannotCreate();

    FileStatus existing;
    const std::error_code statusError = fileSystem.status(target, existing);
    const bool replacing = !statusError;
    if (statusError && statusError != std::errc::no_such_file_or_directory) throw cannotCreate();
    if (replacing) {
        if (!existing.regular) {
            writeInPlace(target, writeContent);
            return;
        }
        // Without any write bit the file counts as read-only for everyone, root included.
        std::unique_ptr<File> writable;
        if ((existing.permissions & 0222u) == 0 || fileSystem.open(target, OpenMode::ReadWrite, writable))
            throw cannotCreate();
    }

    TemporaryFile temporary(fileSystem);
    if (temporary.create(target)) throw cannotCreate();
    try {
        FileSink sink(temporary.file());
        writeContent(sink);
        check(temporary.file().setPermissions(replacing ? existing.permissions : fileSystem.newFilePermissions()));
        // The replaced file's owner and group as far as the process may give them (root: both).
        if (replacing && temporary.file().setOwner(existing.owner, existing.group))
            (void)temporary.file().setOwner(kUnchangedOwner, existing.group);
        check(temporary.file().sync());
        check(temporary.renameOver(target));
    } catch (const base::Exception&) {
        throw base::EWriteError(base::kStreamWriteError);
    }
    // The new file is in place: a failed flush of the directory is no failed save.
    (void)fileSystem.syncDirectory(directoryOf(target));
}

}  // namespace files
