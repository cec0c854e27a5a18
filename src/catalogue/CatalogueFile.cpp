#include "catalogue/CatalogueFile.h"

#include "DataPacket.h"
#include "catalogue/TClientDataSet.h"
#include "files/FileSystem.h"

namespace catalogue {

void loadCatalogue(TClientDataSet& table, const std::string& path) {
    loadCatalogue(table, path, files::FileSystem::standard());
}

void loadCatalogue(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem) {
    table.close();
    SharedBytes packet =
        readCatalogueFile(path, fileSystem, [&table](std::span<const std::uint8_t> start, std::uint64_t size) {
            if (size > 0) table.checkFields(readPacketLayout(start, size));
        });
    if (packet.empty()) {
        table.open();
        return;
    }
    table.setData(std::move(packet));
    try {
        table.open();
    } catch (...) {
        // A packet that failed to open is no packet for the next open either; its memory goes back.
        table.setData(SharedBytes());
        throw;
    }
}

CatalogueLock loadCatalogueForChange(TClientDataSet& table, const std::string& path) {
    return loadCatalogueForChange(table, path, files::FileSystem::standard());
}

CatalogueLock loadCatalogueForChange(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem) {
    table.close();
    // Taken before the read, so that what is read is what no other writer can replace meanwhile.
    CatalogueLock lock = lockCatalogue(path, fileSystem);
    loadCatalogue(table, path, fileSystem);
    return lock;
}

std::error_code saveCatalogue(TClientDataSet& table, CatalogueLock& lock) {
    table.mergeChangeLog();
    return writeCatalogueFile(lock, [&table](DataPacketSink& sink) { table.writeDataPacket(sink); });
}

std::error_code saveCatalogue(TClientDataSet& table, const std::string& path) {
    return saveCatalogue(table, path, files::FileSystem::standard());
}

std::error_code saveCatalogue(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem) {
    table.mergeChangeLog();
    return writeCatalogueFile(path, fileSystem, [&table](DataPacketSink& sink) { table.writeDataPacket(sink); });
}

}  // namespace catalogue
