/*
 * Backs a dragged picture with a real file on disk, and reads local paths out of a drop.
 * dragDataOf starts from the clipboard's data, writes the picture into a fresh folder and adds the
 * file's URL. That folder outlives the call, so removeOldDragFiles has to clear it later, going by
 * modification time.
 */
#include "PictureDrag.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "PictureClipboard.h"
#include "base/Exception.h"
#include "files/FileSystem.h"

namespace controls {

namespace {

QString extensionOf(const picture::Picture& picture) {
    switch (picture.kind()) {
    case picture::PictureKind::Bitmap:
        return QStringLiteral(".bmp");
    case picture::PictureKind::Icon:
        return QStringLiteral(".ico");
    case picture::PictureKind::Metafile:
        return picture.enhancedMetafile() ? QStringLiteral(".emf") : QStringLiteral(".wmf");
    }
    return QStringLiteral(".bmp");
}

}  // namespace

// For a bitmap, "C:\foto\gatto.v2.jpg" gives "gatto.v2.bmp": the last part is taken, then cut at
// its last dot.
QString dragFileNameOf(const QString& recordName, const picture::Picture& picture) {
    // Names written on Windows separate their parts with "\" too.
    QString base = recordName.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    const qsizetype dot = base.lastIndexOf(u'.');
    // A dot in first place is kept, so ".foto" stays whole instead of becoming empty.
    if (dot > 0) base.truncate(dot);
    for (QChar& c : base) {
        if (c.unicode() < 32 || QStringLiteral("<>:\"|?*").contains(c)) c = u'_';
    }
    base = base.trimmed();
    if (base.isEmpty() || base == u"." || base == u"..") base = QStringLiteral("Immagine");
    return base + extensionOf(picture);
}

QString dragFilesFolder(const QString& cacheFolder) { return QDir(cacheFolder).filePath(QStringLiteral("drag")); }

void removeOldDragFiles(const QString& folder, const QDateTime& before) {
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // A link is skipped because removeRecursively would empty the folder it points to.
        if (entry.isSymLink() || entry.lastModified() >= before) continue;
        QDir(entry.filePath()).removeRecursively();
    }
}

std::unique_ptr<QMimeData> dragDataOf(const picture::Picture& picture, const QString& recordName,
                                      const QString& folder) {
    // An empty bitmap returns here, before any folder is made.
    std::unique_ptr<QMimeData> data = clipboardDataOf(picture);
    if (!data) return nullptr;
    if (!QDir().mkpath(folder)) throw base::EFCreateError(base::cannotCreateFile(folder.toStdString()));
    // A folder of its own for each drag: a program may still be reading the file of the one before.
    QTemporaryDir drag(QDir(folder).filePath(QStringLiteral("XXXXXX")));
    if (!drag.isValid()) throw base::EFCreateError(base::cannotCreateFile(folder.toStdString()));
    const QString path = drag.filePath(dragFileNameOf(recordName, picture));
    picture::savePictureFile(picture, path.toStdString(), files::FileSystem::standard());
    // Until this call the destructor of drag deletes the folder, so an exception while saving
    // cleans up after itself; keep it after the write.
    drag.setAutoRemove(false);
    data->setUrls({QUrl::fromLocalFile(path)});
    return data;
}

QStringList droppedFiles(const QMimeData& data) {
    QStringList files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files << url.toLocalFile();
    }
    return files;
}

}  // namespace controls
