// Feeds bytes to the data packet reader through the table. A packet that opens must be written back
// as it was read; the catalogue's fields must then show, edit and post its records, and the packet
// written after that must open again. The check of a file's start, made before the rest is read, must
// pass every packet that opens with the fields.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "DataPacket.h"
#include "base/Exception.h"
#include "catalogue/CatalogueFields.h"
#include "catalogue/TClientDataSet.h"

using namespace catalogue;

namespace {

void roundTrip(const SharedBytes& packet) {
    TClientDataSet table;
    table.setData(packet);
    try {
        table.open();
    } catch (const base::Exception&) {
        return;
    }
    std::vector<std::uint8_t> expected(packet.bytes().begin(), packet.bytes().end());
    // The two header values that nothing interprets are always written as 1 and 3.
    expected[4] = 1, expected[5] = expected[6] = expected[7] = 0;
    expected[18] = 3, expected[19] = expected[20] = expected[21] = 0;
    if (table.dataPacket() != expected) std::abort();
}

// The error of checking the packet's start and the fields against its descriptions; empty if none.
std::string startError(const SharedBytes& packet, const TClientDataSet& table) {
    try {
        const std::span<const std::uint8_t> start = packet.bytes();
        table.checkFields(
            readPacketLayout(start.first(std::min(start.size(), kPacketDescriptionsLimit)), start.size()));
    } catch (const base::Exception& error) {
        return error.what();
    }
    return {};
}

void useWithFields(const SharedBytes& packet) {
    TClientDataSet table;
    CatalogueFields fields(table);
    auto& [image, name, size] = fields;
    const std::string early = startError(packet, table);
    table.setData(packet);
    try {
        table.open();
    } catch (const base::Exception&) {
        return;
    }
    if (!early.empty()) std::abort();
    for (int row = 0; row < table.rowCount(); ++row) {
        TClientDataSet::ReadRowScope scope(table, row);
        (void)image.displayText();
        (void)name.displayText();
        (void)size.displayText();
    }
    table.last();
    table.edit();
    image.setBytes({'B', 'M', 0});
    name.setAsString("C:\\fuzz\\\xC3\xA8.bmp");
    size.setAsInteger(-1);
    table.post();
    table.first();
    table.deleteRecord();

    TClientDataSet again;
    const CatalogueFields fieldsAgain(again);
    std::vector<std::uint8_t> written = table.dataPacket();
    again.setData(SharedBytes(std::move(written)));
    again.open();
    if (again.recordCount() != table.recordCount()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SharedBytes packet(std::vector<std::uint8_t>(data, data + size));
    roundTrip(packet);
    useWithFields(packet);
    return 0;
}
