#pragma once

// Helpers for the catalogue file tests: the catalogue table, and the file tests' helpers.

#include "CatalogueTableFixture.h"
#include "FileTesting.h"

namespace catalogue::testing {

// The catalogue table, open on the initial packet.
using CatalogueTable = CatalogueTableFixture;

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
