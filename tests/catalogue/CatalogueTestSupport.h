#pragma once

// Packets built byte by byte (independently of the packet writer), the catalogue's three fields on a
// table, and a link that records what the table tells it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueTableFixture.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "catalogue/TDataSource.h"
#include "catalogue/TField.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"

namespace catalogue::test {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline void putName(Bytes& out, const std::string& name) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

inline Bytes text(const std::string& value) {
    Bytes bytes(value.begin(), value.end());
    bytes.push_back(0);
    return bytes;
}

// A property whose value is given whole: with its length in front for a varying type.
inline Bytes property(const std::string& name, std::uint16_t width, std::uint16_t type, const Bytes& value) {
    Bytes out;
    putName(out, name);
    put(out, width, 2);
    put(out, type, 2);
    put(out, value);
    return out;
}

inline Bytes column(const std::string& name, std::uint16_t width, std::uint16_t type,
                    const std::vector<Bytes>& properties = {}, std::uint16_t attributes = 0) {
    Bytes out;
    putName(out, name);
    put(out, width, 2);
    put(out, type, 2);
    put(out, attributes, 2);
    put(out, properties.size(), 2);
    for (const Bytes& p : properties) put(out, p);
    return out;
}

inline Bytes lengthThen(const Bytes& value, int lengthWidth) {
    Bytes out;
    put(out, value.size(), lengthWidth);
    put(out, value);
    return out;
}

inline Bytes imageColumn() {
    return column("Image", 4, 0x4B, {property("SUBTYPE", 2, 0x49, lengthThen(text("Binary"), 2))});
}
inline Bytes nameColumn() { return column("Name", 2, 0x49, {property("WIDTH", 2, 0x02, {0xFF, 0x00})}); }
inline Bytes sizeColumn() { return column("Size", 8, 0x01); }
inline std::vector<Bytes> catalogueColumns() { return {imageColumn(), nameColumn(), sizeColumn()}; }

// A whole packet; the header's column count, record count and records offset follow the parts given.
inline Bytes packet(const std::vector<Bytes>& columns, const std::vector<Bytes>& records = {},
                    const std::vector<Bytes>& tableProperties = {}) {
    Bytes descriptions;
    for (const Bytes& c : columns) put(descriptions, c);
    put(descriptions, tableProperties.size(), 2);
    for (const Bytes& p : tableProperties) put(descriptions, p);
    Bytes out = {0x96, 0x19, 0xE0, 0xBD};
    put(out, 1, 4);
    put(out, 24, 4);
    put(out, columns.size(), 2);
    put(out, records.size(), 4);
    put(out, 3, 4);
    put(out, 24 + descriptions.size(), 2);
    put(out, descriptions);
    for (const Bytes& r : records) put(out, r);
    return out;
}

// A record of the catalogue's three columns; a missing value is null.
inline Bytes catalogueRecord(const std::optional<Bytes>& image, const std::optional<std::string>& name,
                             const std::optional<std::int64_t>& size) {
    Bytes out = {0};
    out.push_back(static_cast<std::uint8_t>((image ? 0 : 1) | (name ? 0 : 2) | (size ? 0 : 4)));
    if (image) put(out, lengthThen(*image, 4));
    if (name) put(out, lengthThen(text(*name), 2));
    if (size) put(out, static_cast<std::uint64_t>(*size), 8);
    return out;
}

// The catalogue table as the window has it, closed until opened from a packet.
struct Catalogue : testing::CatalogueTableFixture {
    Catalogue() : CatalogueTableFixture(false) {}

    // Opens the table from `bytes`.
    void open(const Bytes& bytes) {
        table.setData(SharedBytes(bytes));
        table.open();
    }

    // Opens a table of records named by `names` (Size i+1, no picture).
    void openWithNames(const std::vector<std::string>& names) {
        std::vector<Bytes> records;
        for (std::size_t i = 0; i < names.size(); ++i) {
            records.push_back(catalogueRecord(std::nullopt, names[i], static_cast<std::int64_t>(i + 1)));
        }
        open(packet(catalogueColumns(), records));
    }

    // The Name of every row (a record being inserted included), read as the grid reads them.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (int row = 0; row < table.rowCount(); ++row) {
            TClientDataSet::ReadRowScope scope(table, row);
            result.push_back(name.asString());
        }
        return result;
    }
};

inline const char* eventName(DataEvent event) {
    switch (event) {
    case DataEvent::StateChanged:
        return "StateChanged";
    case DataEvent::DataSetChanged:
        return "DataSetChanged";
    case DataEvent::Scrolled:
        return "Scrolled";
    case DataEvent::RecordChanged:
        return "RecordChanged";
    case DataEvent::FieldChanged:
        return "FieldChanged";
    case DataEvent::FinishEditNotice:
        return "FinishEditNotice";
    case DataEvent::WriteBackRequest:
        return "WriteBackRequest";
    }
    return "?";
}

// Records every notification as "Event" or "FieldChanged:Name".
class RecordingLink : public TDataLink {
public:
    explicit RecordingLink(TDataSource* source = nullptr) { setDataSource(source); }

    void dataEvent(DataEvent event, TField* field) override {
        std::string entry = eventName(event);
        if (field != nullptr) entry += ":" + field->fieldName();
        events.push_back(entry);
        if (onEvent) onEvent(event, field);
    }

    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;
    std::function<void(DataEvent, TField*)> onEvent;
};

}  // namespace catalogue::test
