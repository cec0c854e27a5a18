#pragma once

// What the picture view offers when its picture is dragged to another program, and what it takes
// from a drop.

#include <QDateTime>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <memory>

#include "picture/Picture.h"

namespace controls {

// The name of the file that a drag of the picture leaves: the base name of the record's Name (its
// last path part, before its last ".") with the extension of the picture's own format, ".bmp" for
// a bitmap; "Immagine" stands in for a Name without one. Characters that file systems refuse in a
// name become "_".
QString dragFileNameOf(const QString& recordName, const picture::Picture& picture);

// The folder under `cacheFolder` in which the drags' files are left, one sub-folder per drag.
QString dragFilesFolder(const QString& cacheFolder);

// Removes the sub-folders of earlier drags under `folder` that were made before `before`: a
// program that took a file has long read it by then.
void removeOldDragFiles(const QString& folder, const QDateTime& before);

// The drag's data for `picture`: the image as the clipboard gets it (Copy), and the picture written
// to a file of its own format in a new sub-folder of `folder`, named by dragFileNameOf, as a URL
// (text/uri-list), which file managers and browsers take. Nothing when there is nothing to offer
// (an empty bitmap). Errors of writing the file pass on; nothing is then left behind.
std::unique_ptr<QMimeData> dragDataOf(const picture::Picture& picture, const QString& recordName,
                                      const QString& folder);

// The local files that a drop offers, in their order; URLs of other kinds are left out.
QStringList droppedFiles(const QMimeData& data);

}  // namespace controls
