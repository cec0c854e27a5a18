#pragma once

#include <string>

namespace catalogue {

class FileSystem;
class TClientDataSet;

// The directory of the running executable, its separator kept, followed by "Immagini.cds".
// Computed anew on every call.
std::string cataloguePath();

// The load done once at start: closes `table`, reads the whole file at `path` (exclusively: a file
// that another instance holds fails) as its new packet and opens it. A 0-byte file leaves the packet
// the table already had. Errors: EFOpenError "Cannot open file <path>", the packet reader's EDBClient,
// the table's opening errors; after any of them the table stays closed.
void loadCatalogue(TClientDataSet& table, const std::string& path);
void loadCatalogue(TClientDataSet& table, const std::string& path, FileSystem& fileSystem);

// The save after every post and delete: merges the change log, then replaces the file at `path`
// atomically with the whole table's packet. The old file survives every failure.
// Errors: EFCreateError "Cannot create file <path>" (temporary file cannot be made, file read-only,
// held by another instance), EWriteError "Stream write error" (any failure after that).
void saveCatalogue(TClientDataSet& table, const std::string& path);
void saveCatalogue(TClientDataSet& table, const std::string& path, FileSystem& fileSystem);

}  // namespace catalogue
