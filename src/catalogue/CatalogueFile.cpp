#include "catalogue/CatalogueFile.h"

#include <algorithm>
#include <vector>

#include "DataPacket.h"
#include "DatasetEngine.h"
#include "FileInput.h"
#include "HeldFile.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "catalogue/TClientDataSet.h"
#include "files/FileSystem.h"

namespace catalogue {

void loadCatalogue(TClientDataSet& table, const std::string& path) {
    loadCatalogue(table, path, files::FileSystem::standard());
}

namespace {

// Opens `table` on the packet of `file`, opened at its start. The descriptions and the fields are
// checked from the file's first 64 KiB before the records are passed over; after a failure the table
// keeps nothing of the file.
void loadHeldFile(TClientDataSet& table, const std::shared_ptr<files::File>& file, const std::string& path) {
    files::FileStatus status;
    if (const std::error_code error = file->status(status))
        throw base::EFOpenError(base::cannotOpenFile(path), error.message());
    if (status.size == 0) {
        // No size to go by (the files of /proc say 0): read whole.
        SharedBytes content = readToEnd(*file);
        if (content.empty()) {
            table.open();
            return;
        }
        table.checkFields(readPacketLayout(content.bytes().first(std::min(content.size(), kPacketDescriptionsLimit)),
                                           content.size()));
        table.setData(std::move(content));
        try {
            table.open();
        } catch (...) {
            table.setData(SharedBytes());
            throw;
        }
        return;
    }
    // The descriptions end where the header says the records begin: only that much is read for the check.
    const auto readStart = [&](std::size_t count) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(status.size, count)));
        readExactlyAt(*file, 0, bytes);
        return bytes;
    };
    std::vector<std::uint8_t> start = readStart(packet::kHeaderLength);
    if (start.size() == packet::kHeaderLength)
        start = readStart(std::max<std::size_t>(packet::kHeaderLength, base::decodeFixed16(start.data() + 22)));
    table.checkFields(readPacketLayout(start, status.size));
    table.open(std::make_unique<DatasetEngine>(std::make_shared<const HeldFile>(file, path)));
}

}  // namespace

void loadCatalogue(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem) {
    table.close();
    files::FileStatus status;
    loadHeldFile(table, openForReading(fileSystem, path, status), path);
}

CatalogueLock loadCatalogueForChange(TClientDataSet& table, const std::string& path) {
    return loadCatalogueForChange(table, path, files::FileSystem::standard());
}

CatalogueLock loadCatalogueForChange(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem) {
    table.close();
    // Taken before the read, so that what is read is what no other writer can replace meanwhile.
    CatalogueLock lock = lockCatalogue(path, fileSystem);
    loadHeldFile(table, lock.file(), path);
    return lock;
}

std::error_code saveCatalogue(TClientDataSet& table, CatalogueLock& lock) {
    table.mergeChangeLog();
    return writeCatalogueFile(
        lock, [&table](DataPacketSink& sink) { table.writeDataPacket(sink); },
        [&table](DataPacketSink& sink) { return table.writeSalvagedPacket(sink); });
}

std::error_code saveCatalogue(TClientDataSet& table, const std::string& path) {
    return saveCatalogue(table, path, files::FileSystem::standard());
}

std::error_code saveCatalogue(TClientDataSet& table, const std::string& path, files::FileSystem& fileSystem) {
    table.mergeChangeLog();
    return writeCatalogueFile(path, fileSystem, [&table](DataPacketSink& sink) { table.writeDataPacket(sink); });
}

}  // namespace catalogue
