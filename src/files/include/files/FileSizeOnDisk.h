#pragma once

#include <cstdint>
#include <string>

namespace files {

// The window's FileSizeOnDisk, shared with vimbrola-cds: the length of the directory entry that
// `fileName` names, a relative name resolved against the current directory. An entry of any kind
// counts: a file (hidden ones too), a folder (its entry's length), a symbolic link (the length of
// the file it leads to, or of the link itself when that file is missing). Only the low 32 bits are
// taken, as a signed number; -1 when there is no such entry. Never raises an error.
std::int32_t fileSizeOnDisk(const std::string& fileName);

}  // namespace files
