/*
 * Binds a data set and its three typed fields to catalogue files. The constructor opens the set on
 * an initial packet, a load replaces its content, append adds records to it in memory, and save
 * writes them out. Which load ran decides how save works, since loadForChange leaves a lock
 * behind.
 */
#include "CatalogueTable.h"

#include <clocale>
#include <utility>

#include "catalogue/CatalogueFields.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"

namespace tools {
namespace {

// The grouping separator of the user's numeric locale, as the window takes it from its locale;
// empty (a comma) in the C locale.
std::string localeThousandSeparator() {
    std::string separator;
    // The separator is copied before the second setlocale, which may overwrite what localeconv
    // points at. The category ends as "C" whatever it was before. For a locale that the system
    // does not know, setlocale returns null and changes nothing.
    if (std::setlocale(LC_NUMERIC, "") != nullptr) {
        separator = std::localeconv()->thousands_sep;
        std::setlocale(LC_NUMERIC, "C");
    }
    return separator;
}

}  // namespace

CatalogueTable::CatalogueTable(files::FileSystem& fileSystem)
    : ClientDataSet1("ClientDataSet1"),
      ClientDataSet1Image(ClientDataSet1, "Image"),
      ClientDataSet1Name(ClientDataSet1, "Name"),
      ClientDataSet1Size(ClientDataSet1, "Size"),
      fileSystem(fileSystem) {
    catalogue::setUpCatalogueFields(ClientDataSet1Name, ClientDataSet1Size);
    ClientDataSet1.setThousandSeparator(localeThousandSeparator());
    ClientDataSet1.setData(catalogue::SharedBytes(catalogue::TClientDataSet::initialPacket()));
    ClientDataSet1.open();
}

void CatalogueTable::load(const std::string& path) { catalogue::loadCatalogue(ClientDataSet1, path, fileSystem); }

void CatalogueTable::loadForChange(const std::string& path) {
    lock_ = catalogue::loadCatalogueForChange(ClientDataSet1, path, fileSystem);
}

std::error_code CatalogueTable::save(const std::string& path) {
    // With the lock held `path` plays no part: the lock alone tells saveCatalogue where to write.
    if (lock_.held()) return catalogue::saveCatalogue(ClientDataSet1, lock_);
    return catalogue::saveCatalogue(ClientDataSet1, path, fileSystem);
}

void CatalogueTable::append(NewRecord record) {
    ClientDataSet1.append();
    ClientDataSet1Image.setValue(std::move(record.image));
    ClientDataSet1Name.setAsString(record.name);
    ClientDataSet1Size.setAsInteger(record.size);
    ClientDataSet1.post();
}

void CatalogueTable::append(catalogue::ValueSpill& spill, catalogue::ValueSpill::Place place, const std::string& name,
                            std::int32_t size) {
    ClientDataSet1.append();
    spill.put(ClientDataSet1Image, place);
    ClientDataSet1Name.setAsString(name);
    ClientDataSet1Size.setAsInteger(size);
    ClientDataSet1.post();
}

}  // namespace tools
