#pragma once

#include <QString>

namespace controls {

// The stored settings of a file dialog and the name last chosen in it during this run.
struct TFileDialogSettings {
    QString Title;
    // Entries "description|pattern", separated by "|".
    QString Filter;
    QString DefaultExt;
    int FilterIndex = 1;
    QString FileName;
};

struct TOpenDialog : TFileDialogSettings {};
struct TSaveDialog : TFileDialogSettings {};

}  // namespace controls
