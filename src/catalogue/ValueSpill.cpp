/*
 * Appends values to a temporary file, so that they need not stay in memory, and reads them back by
 * the place that each write returned. All writes come before the first put, which wraps the file
 * in one HeldFile shared by every value put. From then on reads go through that wrapper too.
 */
#include "catalogue/ValueSpill.h"

#include <stdexcept>
#include <vector>

#include "HeldFile.h"
#include "base/Exception.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "files/TemporaryFile.h"

namespace catalogue {

// Never renamed: its destruction closes the file and removes the name it may have.
struct ValueSpill::Temporary {
    explicit Temporary(files::FileSystem& fileSystem) : file(fileSystem) {}
    files::TemporaryFile file;
};

ValueSpill::ValueSpill(const std::string& path, files::FileSystem& fileSystem)
    : temporary_(std::make_shared<Temporary>(fileSystem)), path_(path) {
    if (const std::error_code error = temporary_->file.create(path))
        throw base::EFCreateError(base::cannotCreateFile(path), error.message());
    // Points at the inner file but shares ownership of the whole Temporary, so the file stays open
    // while any copy lives, even after this object is destroyed.
    file_ = std::shared_ptr<files::File>(temporary_, &temporary_->file.file());
}

ValueSpill::~ValueSpill() = default;

ValueSpill::Place ValueSpill::write(std::span<const std::uint8_t> bytes) {
    if (held_) throw std::logic_error("ValueSpill::write after put");
    if (const std::error_code error = file_->write(bytes))
        throw base::EWriteError(base::kStreamWriteError, error.message());
    // With end_ at 100, 20 bytes give the place {100, 20} and the next value starts at 120.
    const Place place{end_, bytes.size()};
    end_ += bytes.size();
    return place;
}

SharedBytes ValueSpill::read(Place place) const {
    if (held_) return held_->read(place.offset, place.size);
    std::vector<std::uint8_t> bytes(place.size);
    // One readAt may deliver less than asked: after 60 of 100 bytes, the next asks for 40 from
    // offset + 60.
    for (std::size_t filled = 0; filled < bytes.size();) {
        std::size_t count = 0;
        if (const std::error_code error = file_->readAt(place.offset + filled, std::span(bytes).subspan(filled), count))
            throw base::EReadError(base::kStreamReadError, error.message());
        // Without this, a read that makes no progress would repeat forever.
        if (count == 0) throw base::EReadError(base::kStreamReadError, "the temporary file ends too soon");
        filled += count;
    }
    return SharedBytes(std::move(bytes));
}

void ValueSpill::put(TBlobField& field, Place place) {
    // The file is whole now: its length and time of change are what every later copy is checked against.
    if (!held_) held_ = std::make_shared<HeldFile>(file_, path_);
    field.dataSet().setHeldFieldValue(field, held_, place.offset, place.size);
}

}  // namespace catalogue
