#pragma once

#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"

namespace catalogue {

// Sets up a catalogue's Name and Size fields as the window shows them: Name holds at most 255
// bytes in 45 characters, Size reads "###,##0 Bytes" in 25.
void setUpCatalogueFields(TStringField& name, TLargeintField& size);

// The catalogue's three fields, Image, Name and Size, added to `table` and set up as above.
// `table` must outlive them.
struct CatalogueFields {
    explicit CatalogueFields(TClientDataSet& table);

    TBlobField image;
    TStringField name;
    TLargeintField size;
};

}  // namespace catalogue
