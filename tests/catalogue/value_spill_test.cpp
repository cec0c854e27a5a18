// Values kept in a temporary file on their way into a table: read back, put into records, copied
// by the save, and nothing left behind.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CatalogueFileTesting.h"
#include "CatalogueTestSupport.h"
#include "base/Exception.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/ValueSpill.h"
#include "files/FileSystem.h"

namespace catalogue {
namespace {

using namespace catalogue::testing;
using namespace catalogue::test;

// Two tests drive a ValueSpill in real temporary folders. The first writes two values to a spill,
// puts them into appended records and saves through the lock taken at loading, reading the values
// back at each stage: from the spill, from the open table, and from a second table loaded afresh.
// Block scopes set the order: the spill goes before the lock and the catalogue, and the folder is
// listed only once all three are gone. The second test asks for a spill in a folder that does not
// exist and checks the error's text.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

Bytes bytesOf(const SharedBytes& value) { return Bytes(value.bytes().begin(), value.bytes().end()); }

TEST(ValueSpill, ValuesGoIntoRecordsAndTheSaveWritesThemLeavingNothingBehind) {
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    const Bytes kept = patternBytes(1000, 9);
    // The file starts with one record of its own, so the two spilled values become records 2 and
    // 3.
    writeFile(path, packet(catalogueColumns(), {catalogueRecord(kept, "/p/kept.bmp", 1000)}));
    const Bytes large = patternBytes(300000, 1);
    const Bytes small = patternBytes(7, 2);
    {
        Catalogue catalogue;
        CatalogueLock lock = loadCatalogueForChange(catalogue.table, path, files::FileSystem::standard());
        {
            ValueSpill spill(path, files::FileSystem::standard());
            const ValueSpill::Place first = spill.write(large);
            const ValueSpill::Place second = spill.write(small);
            EXPECT_EQ(first.size, large.size());
            // Values lie end to end: the first takes 300000 bytes, so the second starts at offset
            // 300000.
            EXPECT_EQ(second.offset, large.size());
            EXPECT_EQ(bytesOf(spill.read(first)), large);
            EXPECT_EQ(bytesOf(spill.read(second)), small);
            for (const auto& [place, name] : {std::pair{first, "/p/large.bmp"}, std::pair{second, "/p/small.bmp"}}) {
                catalogue.table.append();
                spill.put(catalogue.image, place);
                catalogue.name.setAsString(name);
                catalogue.table.post();
            }
            // After values have been read and put into records, a further write is refused, and
            // the refusal leaves the stored values readable.
            EXPECT_THROW(spill.write(small), std::logic_error);
            EXPECT_EQ(bytesOf(spill.read(first)), large);
            catalogue.table.setRecNo(2);
            EXPECT_EQ(catalogue.image.size(), large.size());
            EXPECT_EQ(bytesOf(catalogue.image.value()), large);
            // Outside editing, as any value.
            EXPECT_THROW(spill.put(catalogue.image, first), base::EDatabaseError);
            // Has to run inside the spill's scope, because the save copies the new records' values
            // out of it.
            EXPECT_FALSE(saveCatalogue(catalogue.table, lock));
        }
        // The spill is gone; the records now read from the file saved.
        catalogue.table.setRecNo(3);
        EXPECT_EQ(bytesOf(catalogue.image.value()), small);
    }
    // The whole listing is compared, so a leftover file of any name fails the test.
    EXPECT_EQ(entriesOf(directory.path()), std::vector<std::string>{"Immagini.cds"});

    Catalogue reloaded;
    loadCatalogue(reloaded.table, path, files::FileSystem::standard());
    ASSERT_EQ(reloaded.table.recordCount(), 3);
    const std::vector<std::pair<Bytes, std::string>> expected = {
        {kept, "/p/kept.bmp"}, {large, "/p/large.bmp"}, {small, "/p/small.bmp"}};
    // Records count from 1 and the vector from 0, hence number - 1 below.
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        reloaded.table.setRecNo(number);
        EXPECT_EQ(bytesOf(reloaded.image.value()), expected[number - 1].first);
        EXPECT_EQ(reloaded.name.asString(), expected[number - 1].second);
    }
}

TEST(ValueSpill, AFolderWhereNoFileCanBeMadeIsTheCataloguesCannotCreate) {
    TemporaryDirectory directory;
    const std::string path = directory / "missing/Immagini.cds";
    try {
        ValueSpill spill(path, files::FileSystem::standard());
        FAIL() << "no error";
    } catch (const base::EFCreateError& error) {
        // The message names the catalogue's path that was passed in, although it was the temporary
        // file that could not be made.
        EXPECT_EQ(std::string(error.what()), "Cannot create file " + path);
    }
}

}  // namespace
}  // namespace catalogue
