#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "files/FileSystem.h"

namespace tools {

// Exit statuses of vimbrola-cds.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;
// add saved its records, but could not report them on its output.
inline constexpr int kAddedButUnreported = 3;

// Runs vimbrola-cds with `arguments` (the command line without the program's name): results on
// `out`, errors on `err`, every file read and written through `fileSystem`. Returns the exit status.
int runCatalogueTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                     files::FileSystem& fileSystem = files::FileSystem::standard());

}  // namespace tools
