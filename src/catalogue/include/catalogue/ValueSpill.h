#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "catalogue/SharedBytes.h"
#include "files/FileSystem.h"

namespace catalogue {

class HeldFile;
class TBlobField;

// Large values on their way into a table in bulk (the pictures of vimbrola-cds add), kept in a
// temporary file instead of memory: each is written there as it comes, the records then refer to its
// place, and the save copies it from there as it copies the held file's values (in the kernel where
// it can). Memory holds none of them; a value that is asked for is read back through the held
// file's cache.
class ValueSpill {
public:
    // Where a value was written.
    struct Place {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    // The temporary file, beside `path` (the catalogue, so that the save's copy stays on one file
    // system): unnamed where the file system allows it, so that even a kill leaves nothing, else
    // hidden and named as a save's temporary file is, and removed once neither this object nor any
    // record refers to it. EFCreateError "Cannot create file <path>" with the system's reason when it
    // cannot be made.
    ValueSpill(const std::string& path, files::FileSystem& fileSystem);
    ~ValueSpill();
    ValueSpill(const ValueSpill&) = delete;
    ValueSpill& operator=(const ValueSpill&) = delete;

    // Writes `bytes` after the values written before. EWriteError "Stream write error" with the
    // system's reason when the write fails; std::logic_error once a value has been put into a field.
    Place write(std::span<const std::uint8_t> bytes);
    // The bytes at `place`, read back. EReadError "Stream read error" when they cannot be.
    SharedBytes read(Place place) const;
    // Makes the value at `place` that of `field` in the record being edited or inserted, as
    // TBlobField::setValue would with its bytes. From the first put on, nothing more can be written.
    void put(TBlobField& field, Place place);

private:
    struct Temporary;
    std::shared_ptr<Temporary> temporary_;
    std::shared_ptr<files::File> file_;  // the temporary's file, which keeps the temporary alive
    std::string path_;
    std::shared_ptr<const HeldFile> held_;
    std::uint64_t end_ = 0;
};

}  // namespace catalogue
