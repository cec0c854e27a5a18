/*
 * Binds three fields to one table's columns and, once all are constructed, sets the name's size
 * and how two of them display.
 */
#include "catalogue/CatalogueFields.h"

namespace catalogue {

void setUpCatalogueFields(TStringField& name, TLargeintField& size) {
    name.setSize(255);
    name.setDisplayWidth(45);
    size.setDisplayWidth(25);
    size.setDisplayFormat("###,##0 Bytes");
}

CatalogueFields::CatalogueFields(TClientDataSet& table)
    : image(table, "Image"), name(table, "Name"), size(table, "Size") {
    setUpCatalogueFields(name, size);
}

}  // namespace catalogue
