#pragma once

// The catalogue table as the window builds it, for the tests of every library that works on one.

#include "catalogue/CatalogueFields.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"

namespace catalogue::testing {

// A table with the catalogue's three fields, Image, Name and Size, set up as the window sets them
// up; open on the initial packet unless `open` is false.
struct CatalogueTableFixture {
    TClientDataSet table;
    CatalogueFields fields{table};
    TBlobField& image = fields.image;
    TStringField& name = fields.name;
    TLargeintField& size = fields.size;

    explicit CatalogueTableFixture(bool open = true) {
        if (open) openEmpty();
    }
    CatalogueTableFixture(const CatalogueTableFixture&) = delete;
    CatalogueTableFixture& operator=(const CatalogueTableFixture&) = delete;

    // Opens the table on the initial packet, as a window on an empty catalogue file has it.
    void openEmpty() {
        table.setData(SharedBytes(TClientDataSet::initialPacket()));
        table.open();
    }
};

}  // namespace catalogue::testing
