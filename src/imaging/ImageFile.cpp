/*
 * Decides by a file name's extension whether Qt or the picture library loads a picture, and runs
 * the Qt route. The extension list, built once from Qt's readers, settles the choice in
 * isConvertedImageFile. A converted file is read whole into memory, decoded there through
 * readBitmap and returned as a picture. The message filter is separate and works only once
 * keepQtWarningsQuiet has been called.
 */
#include "imaging/ImageFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QtGlobal>

#include <algorithm>
#include <optional>

#include "base/AsciiCase.h"
#include "base/Exception.h"
#include "imaging/BitmapConversion.h"

namespace imaging {

namespace {

QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) previousHandler(type, context, message);
}

// Formats that Qt reads but that are no raster photographs, or that the picture library reads itself.
bool leftOut(const std::string& format) {
    // An exact comparison, so the caller passes the name already in lower case.
    for (const char* name : {"bmp", "dib", "ico", "cur", "svg", "svgz", "pdf", "wmf", "emf"}) {
        if (format == name) return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& convertedExtensions() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> found;
        for (const QByteArray& format : QImageReader::supportedImageFormats()) {
            std::string name = format.toLower().toStdString();
            if (!leftOut(name)) found.push_back(std::move(name));
        }
        std::sort(found.begin(), found.end());
        // std::unique drops only neighbouring duplicates, so the sort has to come first.
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }();
    return extensions;
}

bool isConvertedImageFile(std::string_view fileName) {
    const std::string_view extension = picture::fileNameExtension(fileName);
    if (extension.empty()) return false;
    const std::vector<std::string>& extensions = convertedExtensions();
    return std::any_of(extensions.begin(), extensions.end(), [extension](const std::string& known) {
        return base::equalIgnoringAsciiCase(extension, known);
    });
}

picture::Picture loadPictureFile(const std::string& fileName, files::FileSystem& fileSystem) {
    if (!isConvertedImageFile(fileName)) return picture::loadPictureFile(fileName, fileSystem);
    // Both are set inside the callback, where the file's bytes are at hand, and looked at after
    // it.
    std::optional<picture::Bitmap> bitmap;
    QString reason;
    picture::readWholePictureFile(fileName, fileSystem, [&](std::span<const std::uint8_t> bytes) {
        // The bytes stay where the file was read to; Qt only looks at them.
        QByteArray data =
            QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray format = QByteArray(picture::fileNameExtension(fileName).data(),
                                             static_cast<qsizetype>(picture::fileNameExtension(fileName).size()))
                                      .toLower();
        QImageReader reader(&buffer, format);
        // A file whose extension belies its content is read for what it holds.
        reader.setDecideFormatFromContent(true);
        bitmap = readBitmap(reader);
        // Qt gives no reason for a file that holds no image it knows.
        if (!bitmap && reader.error() != QImageReader::UnknownError) reason = reader.errorString();
    });
    // Reached only when the read itself did not throw, so a file that cannot be opened keeps its
    // own error.
    if (!bitmap)
        throw base::EInvalidGraphic(reason.isEmpty() ? "Image is not valid"
                                                     : "Image is not valid: " + reason.toStdString());
    return picture::Picture(std::move(*bitmap));
}

void keepQtWarningsQuiet() {
    // The static makes later calls do nothing. A second installation would return quietHandler as
    // the previous handler, and a critical message would then call itself without end.
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(quietHandler);
        return true;
    }();
    (void)installed;
}

}  // namespace imaging
