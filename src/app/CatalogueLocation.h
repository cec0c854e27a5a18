#pragma once

#include <QString>

#include <string>

// Where the window keeps its catalogue. A portable copy keeps it beside the executable; a copy
// configured for installation into system folders keeps one per user, since nobody can place one
// beside an installed executable.
enum class CatalogueLocation { BesideExecutable, PerUser };

// The location this copy of the program was configured for.
CatalogueLocation configuredCatalogueLocation();

// The per-user catalogue: "Immagini.cds" in the "vimbrola" folder of the user's data location
// ($XDG_DATA_HOME when it is an absolute path, otherwise ~/.local/share).
QString perUserCataloguePath();

// The catalogue path for the window's seams. `argument`, the catalogue named on the command line,
// wins when it is given (made absolute against the current directory). Otherwise BesideExecutable
// gives an empty path, which makes the window compute the path beside the executable for every
// load and save, and PerUser the per-user catalogue, which is first created empty, with its
// folders, when there is nothing of that name; a failure to create it is left for the load to report.
std::string windowCataloguePath(const QString& argument, CatalogueLocation location);
