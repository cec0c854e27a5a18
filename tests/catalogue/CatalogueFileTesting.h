#pragma once

// Helpers for the catalogue file tests: the catalogue table, and the file tests' helpers.

#include "FileTesting.h"
#include "catalogue/CatalogueFields.h"
#include "catalogue/SharedBytes.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"

namespace catalogue::testing {

// The catalogue table with its three fields, open on the initial packet as the window builds it.
struct CatalogueTable {
    TClientDataSet table;
    TBlobField image{table, "Image"};
    TStringField name{table, "Name"};
    TLargeintField size{table, "Size"};

    CatalogueTable() {
        setUpCatalogueFields(name, size);
        table.setData(SharedBytes(TClientDataSet::initialPacket()));
        table.open();
    }
};

// The file helpers, under the names the catalogue tests use.
using files::testing::Bytes;
using files::testing::outcomeOf;
using files::testing::outcomeWithReasonOf;
using files::testing::patternBytes;
using files::testing::readFile;
using files::testing::renamesOnlyOverClosedFiles;
using files::testing::TemporaryDirectory;
using files::testing::writeFile;
#ifndef _WIN32
using files::testing::kDaemon;
using files::testing::kNobody;
using files::testing::kNogroup;
using files::testing::kUsersGroup;
using files::testing::permissionsOf;
using files::testing::runAs;
using files::testing::runAsNobody;
#endif

}  // namespace catalogue::testing
