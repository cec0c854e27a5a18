#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "catalogue/DataPacketSink.h"
#include "catalogue/SharedBytes.h"

namespace files {
class File;
class FileSystem;
struct AsideFile;
}  // namespace files

namespace catalogue {

class TClientDataSet;

// What a save writes when it finds the held file changed behind the lock by another program, to be
// kept beside the name: the records that it can still write truthfully. Returns how many it left out.
using Salvage = std::function<std::uint64_t(DataPacketSink&)>;

// The catalogue's file name, beside the program or in the user's data folder.
inline constexpr const char* kCatalogueFileName = "Immagini.cds";

// The reason given with a lock that another program holds.
inline constexpr const char* kOpenInAnotherProgram = "the catalogue is open in another program";

// The right to change one catalogue file: an exclusive lock on it, from loadCatalogueForChange until
// this object is released or destroyed, kept across every save made through it (each save locks its
// new file before renaming it over the old one, so the lock never lapses). The kernel drops the lock
// when the process ends, however it ends. Only one thread may use it at a time.
class CatalogueLock {
public:
    CatalogueLock();
    CatalogueLock(CatalogueLock&&) noexcept;
    CatalogueLock& operator=(CatalogueLock&&) noexcept;
    ~CatalogueLock();

    bool held() const;
    // The path that was locked, as given.
    const std::string& path() const { return path_; }
    // The locked file, open for reading: the one loaded, or the one that the last save put in place.
    const std::shared_ptr<files::File>& file() const { return file_; }
    void release();

private:
    friend CatalogueLock lockCatalogue(const std::string&, files::FileSystem&);
    friend std::error_code writeCatalogueFile(CatalogueLock&, const std::function<void(DataPacketSink&)>&,
                                              const Salvage&);

    std::string path_;
    files::FileSystem* fileSystem_ = nullptr;
    std::shared_ptr<files::File> file_;
    // The records of saves that another program's file at the name refused, beside it.
    std::unique_ptr<files::AsideFile> unsaved_;
};

// The directory of the running executable, its separator kept, followed by "Immagini.cds".
// Computed anew on every call. Throws EFOpenError when the executable's name cannot be had.
std::string cataloguePath();

// The load of a reader (vimbrola-cds export; list and verify pass over the file with scanCatalogue):
// closes `table`, reads the packet's structure from the file at `path` and opens the table on it,
// taking no lock: every save replaces the file in one step, so a reader always sees a whole one. The
// file stays open while the table's records point into it; a picture is read when its bytes are
// asked for (TBlobField::value()), and fails with EReadError if the file has changed meanwhile. A
// 0-byte file leaves the packet the table already had.
// Errors: EFOpenError "Cannot open file <path>", EReadError "Stream read error" (the file could not
// be read whole), the packet reader's EDBClient, the table's opening errors; after any of them the
// table stays closed and keeps nothing of the file. File errors carry the system's reason. A file
// whose header, column descriptors or table properties are faulty, or whose columns do not fit the
// table's fields, is refused from its first 64 KiB, before the rest of it is read. The table then
// costs 8 bytes per record and its texts, whatever the size of its pictures.
void loadCatalogue(TClientDataSet& table, const std::string& path);
void loadCatalogue(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem);

// The load of a writer (the window at start, vimbrola-cds add): as loadCatalogue, after taking the
// catalogue's lock without waiting, from the locked file; the returned lock is the writer's until it
// lets it go. A lock
// that another program holds fails with EFOpenError "Cannot open file <path>", reason
// kOpenInAnotherProgram. After any error nothing is held.
CatalogueLock loadCatalogueForChange(TClientDataSet& table, const std::string& path);
CatalogueLock loadCatalogueForChange(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem);

// The save after every post and delete: merges the change log, then replaces the locked file
// atomically with the whole table's packet, but only while the name still leads to that file: values
// changed in memory are written, the records and pictures that the held file has are copied from it
// (in the kernel where it can). A held file changed by another program since it was read is never
// copied: nothing at the name is touched, and what the table can still write truthfully (its
// records in memory, and pictures that were read before the change) is saved beside it as below,
// EFCreateError "Cannot create file <path>" saying so, how many records were left out, and where.
// The old file survives every failure.
// Errors: EFCreateError "Cannot create file <path>" (temporary file cannot be made, file read-only,
// lock lost to another program, a folder where only the file's owner may replace it), found out
// before anything is written; EWriteError "Stream write error" (any failure before the rename). When
// another program has put a different file at the name, or a link there now leads elsewhere, nothing
// at the name is touched and the records are saved, just as atomically, to a new file beside it,
// "<name>.unsaved.cds" (or "-2", "-3"... when taken; the same file again at the next refused save
// of this lock): EFCreateError whose reason says so and names that file.
// Returns the error of flushing the directory after the rename, which is no failed save: the new
// file is in place, only a crash in the next moments could bring the old one back.
std::error_code saveCatalogue(TClientDataSet& table, CatalogueLock& lock);
// The same by a program that holds no lock: the lock of the file is taken for the save alone.
std::error_code saveCatalogue(TClientDataSet& table, const std::string& path);
std::error_code saveCatalogue(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem);

// The file layer of the above, without a table.
//
// lockCatalogue: takes the lock of the existing file at `path`. Errors as loadCatalogueForChange's.
CatalogueLock lockCatalogue(const std::string& path, files::FileSystem& fileSystem);
// readCatalogueFile: the whole content of the file at `path` in memory that the result owns; empty
// for a 0-byte file; a file whose size reads as 0 (those of /proc) is read to its end. Takes no lock.
// Errors as loadCatalogue's file errors.
SharedBytes readCatalogueFile(const std::string& path, files::FileSystem& fileSystem);
// The same, handing the file's first 65535 bytes (all, when fewer: enough for everything that
// precedes a packet's records) and its size to `checkStart` before anything else is read or
// allocated: what it throws ends the read.
using CheckStart = std::function<void(std::span<const std::uint8_t> start, std::uint64_t size)>;
SharedBytes readCatalogueFile(const std::string& path, files::FileSystem& fileSystem, const CheckStart& checkStart);
// writeCatalogueFile: replaces the file at the lock's path (or, when that is a symbolic link, the file
// that it leads to) with the bytes that `writeContent` sends to its sink, keeping the replaced file's
// permission bits, access control list and user attributes, and its owner and group wherever the
// process may set them; the lock passes to the new file. Until the rename is done the old file is
// untouched, and no temporary file is left behind by a failure. Errors and result as saveCatalogue's; an exception of
// `writeContent` becomes EWriteError too (std::bad_alloc passes unchanged).
std::error_code writeCatalogueFile(CatalogueLock& lock, const std::function<void(DataPacketSink&)>& writeContent);
// The same; when `writeContent` finds the held file changed (a catalogue's HeldFile says so), the
// file at the name is left as that program left it and what `salvage` writes is kept beside it, in
// the file that a refused save uses: EFCreateError "Cannot create file <path>", reason "another
// program changed it while it was open here; the records are saved beside it, in <file>", followed
// by ", except <n> that were only in the changed file" when `salvage` left any out. When that
// fails too, the reason says so and why.
std::error_code writeCatalogueFile(CatalogueLock& lock, const std::function<void(DataPacketSink&)>& writeContent,
                                   const Salvage& salvage);
// The same by a program that holds no lock: the existing file's lock is taken for the save alone, and
// a missing file is created.
std::error_code writeCatalogueFile(const std::string& path, files::FileSystem& fileSystem,
                                   const std::function<void(DataPacketSink&)>& writeContent);

}  // namespace catalogue
