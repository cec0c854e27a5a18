#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace files {
class FileSystem;
}  // namespace files

namespace catalogue {

class TClientDataSet;
class TField;
struct PassValue;

// One record of a pass over a catalogue file, while the table shows it.
class ScannedRecord {
public:
    ScannedRecord(int number, const std::vector<PassValue>& values) : number_(number), values_(values) {}

    // 1 for the first record.
    int number() const { return number_; }
    // The length of `field`'s whole value, of which the field shows the part that was read;
    // 0 without a value.
    std::uint64_t valueSize(const TField& field) const;

private:
    int number_;
    const std::vector<PassValue>& values_;
};

// What a scan does with the bytes of a value beyond those it keeps: passes over them in the file, or
// reads them, a small piece at a time into the same memory, and drops them, so that the whole file
// is read (a fault of the disk anywhere in it is found) in memory that does not grow with a value.
enum class PassedOver { Skipped, Read };

// Reads the catalogue file at `path` record by record, holding one at a time: `table` is opened on the
// file's columns (its fields bound as open() binds them, with its errors) and shows one record, the
// one for which `eachRecord` runs. Values of columns other than text are read up to `keepAtMost`
// bytes, the rest is passed over as `passedOver` says. Afterwards the table is closed and holds no records,
// except after a 0-byte file, which has no records and leaves the table as it was. The file is not
// locked: readers take no lock.
// Errors: EFOpenError "Cannot open file <path>", EReadError "Stream read error", the packet reader's
// EDBClient (the records before the fault have been handed over by then), the table's opening errors,
// and those of `eachRecord`.
void scanCatalogue(TClientDataSet& table, const std::string& path, std::uint64_t keepAtMost,
                   const std::function<void(const ScannedRecord&)>& eachRecord);
void scanCatalogue(TClientDataSet& table, const std::string& path, std::uint64_t keepAtMost,
                   const std::function<void(const ScannedRecord&)>& eachRecord, files::FileSystem& fileSystem,
                   PassedOver passedOver = PassedOver::Skipped);

}  // namespace catalogue
