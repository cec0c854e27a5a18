#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "NewRecord.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "catalogue/ValueSpill.h"
#include "files/FileSystem.h"

namespace tools {

// The catalogue table with its three field objects set up as the window sets them up, open on the
// initial packet until load() replaces it with a file's packet. Its files are read and written
// through `fileSystem`.
class CatalogueTable {
public:
    explicit CatalogueTable(files::FileSystem& fileSystem = files::FileSystem::standard());

    // Errors of catalogue::loadCatalogue; the table is then closed.
    void load(const std::string& path);
    // The load of a writer: the catalogue stays locked until this table goes. Errors of
    // catalogue::loadCatalogueForChange.
    void loadForChange(const std::string& path);
    // Saves to the catalogue of loadForChange, or else to `path` under a lock taken for the save.
    // Errors of catalogue::saveCatalogue, the file then as it was; returns the error of flushing the
    // directory after the file was replaced.
    std::error_code save(const std::string& path);

    // Puts `record` after the last record and posts it.
    void append(NewRecord record);
    // The same for a record whose picture is the value at `place` of `spill`, which must outlive
    // the save.
    void append(catalogue::ValueSpill& spill, catalogue::ValueSpill::Place place, const std::string& name,
                std::int32_t size);

    catalogue::TClientDataSet ClientDataSet1;
    catalogue::TBlobField ClientDataSet1Image;
    catalogue::TStringField ClientDataSet1Name;
    catalogue::TLargeintField ClientDataSet1Size;

    files::FileSystem& fileSystem;

private:
    catalogue::CatalogueLock lock_;
};

}  // namespace tools
