#pragma once

#include <functional>
#include <string>

#include "files/ByteSink.h"

namespace files {

class FileSystem;

// Saves a file of any name so that it never tears: the content that `writeContent` sends to its
// sink goes to a temporary file beside the target, which is synced, given the replaced file's
// permission bits (a new file's: 0666 less the file mode mask), its owner and group as far as the
// process may set them, and renamed over the target; then the
// directory is synced, as far as it can be. A symbolic link is followed: the file it leads to is
// replaced, not the link. A target that exists but is no regular file (a FIFO, a device) is written
// in place, without a temporary file.
//
// Errors: base::EFCreateError "Cannot create file <path>" when the temporary file cannot be made,
// the target is a folder, or an existing file is read-only (no write bit at all) or not writable by
// this process; nothing is written then. base::EWriteError "Stream write error" when anything after
// that fails, `writeContent` included (std::bad_alloc passes unchanged): a replaced file is then left
// as it was and no temporary file stays behind; a file written in place holds what was written.
void replaceFile(const std::string& path, FileSystem& fileSystem, const std::function<void(ByteSink&)>& writeContent);

}  // namespace files
