#include "CatalogueLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "catalogue/CatalogueFile.h"

namespace {

const QString kCatalogueFileName = QString::fromUtf8(catalogue::kCatalogueFileName);

// Like QDir::mkpath, but the folders it makes are private to the user, as the XDG base directory
// rules ask of folders made for user data.
void makePrivateFolders(const QString& path) {
    const QFileInfo folder(path);
    if (folder.exists() || folder.isSymLink()) return;
    makePrivateFolders(folder.absolutePath());
    QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void createEmptyCatalogueWhenMissing(const QString& path) {
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) return;
    makePrivateFolders(QFileInfo(path).absolutePath());
    // NewOnly: a file that appears meanwhile is never truncated.
    QFile(path).open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

}  // namespace

CatalogueLocation configuredCatalogueLocation() {
#ifdef VIMBROLA_PER_USER_CATALOGUE
    return CatalogueLocation::PerUser;
#else
    return CatalogueLocation::BesideExecutable;
#endif
}

QString perUserCataloguePath() {
    // The XDG base directory rules hold a relative $XDG_DATA_HOME invalid, to be ignored; Qt would
    // take it against the current directory.
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    const QString dataHome =
        QDir::isAbsolutePath(configured) ? configured : QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/vimbrola/") + kCatalogueFileName;
}

std::string windowCataloguePath(const QString& argument, CatalogueLocation location) {
    if (!argument.isEmpty()) return QFile::encodeName(QFileInfo(argument).absoluteFilePath()).toStdString();
    if (location == CatalogueLocation::BesideExecutable) return {};
    const QString path = perUserCataloguePath();
    createEmptyCatalogueWhenMissing(path);
    return QFile::encodeName(path).toStdString();
}
