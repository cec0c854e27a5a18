#include "CatalogueTable.h"

#include <clocale>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "base/Exception.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/DataPacketSink.h"
#include "catalogue/SharedBytes.h"

namespace tools {
namespace {

// The grouping separator of the user's numeric locale, as the window takes it from its locale;
// empty (a comma) in the C locale.
std::string localeThousandSeparator() {
    std::string separator;
    if (std::setlocale(LC_NUMERIC, "") != nullptr) {
        separator = std::localeconv()->thousands_sep;
        std::setlocale(LC_NUMERIC, "C");
    }
    return separator;
}

// Takes the packet header's column count from the first bytes written and then stops the writer,
// so that no more of the table is produced.
class ColumnCountProbe : public catalogue::DataPacketSink {
public:
    struct Enough {};

    void write(std::span<const std::uint8_t> bytes) override {
        for (std::uint8_t byte : bytes) {
            if (header_.size() == kCountEnd) break;
            header_.push_back(byte);
        }
        if (header_.size() == kCountEnd) throw Enough{};
    }

    std::optional<unsigned> columnCount() const {
        if (header_.size() < kCountEnd) return std::nullopt;
        return header_[kCountOffset] | (header_[kCountOffset + 1] << 8);
    }

private:
    static constexpr std::size_t kCountOffset = 12;  // 16 bits, little-endian
    static constexpr std::size_t kCountEnd = kCountOffset + 2;
    std::vector<std::uint8_t> header_;
};

using FieldValues = std::vector<std::optional<catalogue::SharedBytes>>;

}  // namespace

CatalogueTable::CatalogueTable()
    : ClientDataSet1("ClientDataSet1"),
      ClientDataSet1Image(ClientDataSet1, "Image"),
      ClientDataSet1Name(ClientDataSet1, "Name"),
      ClientDataSet1Size(ClientDataSet1, "Size") {
    ClientDataSet1Name.setSize(255);
    ClientDataSet1Name.setDisplayWidth(45);
    ClientDataSet1Size.setDisplayWidth(25);
    ClientDataSet1Size.setDisplayFormat("###,##0 Bytes");
    ClientDataSet1.setThousandSeparator(localeThousandSeparator());
    ClientDataSet1.setData(catalogue::SharedBytes(catalogue::TClientDataSet::initialPacket()));
    ClientDataSet1.open();
}

void CatalogueTable::load(const std::string& path) {
    columnsChecked_ = false;
    catalogue::loadCatalogue(ClientDataSet1, path);
}

void CatalogueTable::save(const std::string& path) { catalogue::saveCatalogue(ClientDataSet1, path); }

void CatalogueTable::checkOnlyCatalogueColumns() {
    if (columnsChecked_) return;
    ColumnCountProbe probe;
    try {
        ClientDataSet1.writeDataPacket(probe);
    } catch (const ColumnCountProbe::Enough&) {
    }
    if (probe.columnCount() != ClientDataSet1.fields().size()) {
        throw base::Exception(
            "The catalogue has columns other than Image, Name and Size; records cannot be added to it here");
    }
    columnsChecked_ = true;
}

void CatalogueTable::append(NewRecord record) {
    catalogue::TClientDataSet& table = ClientDataSet1;
    if (table.recordCount() == 0) {
        table.insert();
    } else {
        // The table inserts only before the current record. So the last record is copied into a new
        // record before it, and the last place is then edited to hold the new values.
        checkOnlyCatalogueColumns();
        table.last();
        FieldValues lastValues;
        for (const catalogue::TField* field : table.fields()) {
            const catalogue::SharedBytes* value = table.fieldValue(*field);
            lastValues.push_back(value != nullptr ? std::optional(*value) : std::nullopt);
        }
        table.insert();
        for (std::size_t index = 0; index < lastValues.size(); ++index) {
            const std::optional<catalogue::SharedBytes>& value = lastValues[index];
            table.setFieldValue(*table.fields()[index], value.value_or(catalogue::SharedBytes()), !value);
        }
        table.post();
        table.last();
        table.edit();
    }
    ClientDataSet1Image.setBytes(std::move(record.image));
    ClientDataSet1Name.setAsString(record.name);
    ClientDataSet1Size.setAsInteger(record.size);
    table.post();
}

}  // namespace tools
