#include "catalogue/CatalogueFile.h"

#include "catalogue/FileSystem.h"
#include "catalogue/TClientDataSet.h"

namespace catalogue {

void loadCatalogue(TClientDataSet& table, const std::string& path)
{
    loadCatalogue(table, path, FileSystem::standard());
}

void loadCatalogue(TClientDataSet& table, const std::string& path, FileSystem& fileSystem)
{
    table.close();
    // The file is closed again once read: the table owns the bytes, the file is free for others.
    SharedBytes packet = readCatalogueFile(path, fileSystem);
    if (!packet.empty())
        table.setData(std::move(packet));
    table.open();
}

void saveCatalogue(TClientDataSet& table, const std::string& path)
{
    saveCatalogue(table, path, FileSystem::standard());
}

void saveCatalogue(TClientDataSet& table, const std::string& path, FileSystem& fileSystem)
{
    table.mergeChangeLog();
    writeCatalogueFile(path, fileSystem, [&table](DataPacketSink& sink) { table.writeDataPacket(sink); });
}

}  // namespace catalogue
