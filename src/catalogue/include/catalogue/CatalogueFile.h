#pragma once

#include <functional>
#include <string>

#include "catalogue/SharedBytes.h"

namespace catalogue {

class DataPacketSink;
class FileSystem;
class TClientDataSet;

// The directory of the running executable, its separator kept, followed by "Immagini.cds".
// Computed anew on every call. Throws EFOpenError when the executable's name cannot be had.
std::string cataloguePath();

// The load done once at start: closes `table`, reads the whole file at `path` (exclusively: a file
// that another instance holds fails) as its new packet and opens it. A 0-byte file leaves the packet
// the table already had. Errors: EFOpenError "Cannot open file <path>", EReadError "Stream read error"
// (the file could not be read whole), the packet reader's EDBClient, the table's opening errors;
// after any of them the table stays closed.
void loadCatalogue(TClientDataSet& table, const std::string& path);
void loadCatalogue(TClientDataSet& table, const std::string& path, FileSystem& fileSystem);

// The save after every post and delete: merges the change log, then replaces the file at `path`
// atomically with the whole table's packet. The old file survives every failure.
// Errors: EFCreateError "Cannot create file <path>" (temporary file cannot be made, file read-only,
// held by another instance), EWriteError "Stream write error" (any failure after that).
void saveCatalogue(TClientDataSet& table, const std::string& path);
void saveCatalogue(TClientDataSet& table, const std::string& path, FileSystem& fileSystem);

// The file layer of the two above, without a table.
//
// readCatalogueFile: the whole content of the file at `path`, read under its lock into memory that
// the result owns; empty for a 0-byte file. Errors as loadCatalogue's file errors.
SharedBytes readCatalogueFile(const std::string& path, FileSystem& fileSystem);
// writeCatalogueFile: replaces the file at `path` (or, when `path` is a symbolic link, the file that
// it leads to) with the bytes that `writeContent` sends to its sink, keeping the replaced file's
// permission bits. The lock of the replaced file is held throughout. Until the rename is done the old
// file is untouched, and no temporary file is left behind by a failure. Errors as saveCatalogue's;
// an exception of `writeContent` becomes EWriteError too (std::bad_alloc passes unchanged).
// A failed flush of the directory after the rename is reported as EWriteError although the new file
// is then in place: the old one may return after a crash.
void writeCatalogueFile(const std::string& path, FileSystem& fileSystem,
                        const std::function<void(DataPacketSink&)>& writeContent);

}  // namespace catalogue
