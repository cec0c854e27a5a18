// What a drag of the picture out of the view offers: its file's name, the file itself beside the
// image, and the clean-up of the files of earlier drags.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>

#include "CatalogueFixture.h"
#include "PictureDrag.h"
#include "base/Exception.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

namespace {

// Goes through the encoded form, so the picture holds a bitmap that came out of the decoder, as
// one read from a BMP file would.
picture::Picture bitmapPicture(int width, int height, std::uint32_t colour) {
    return picture::Picture(picture::decodeBitmap(makeBmp(width, height, colour)));
}

// Serves folders as well as files. The time must be set after the last entry is made in a folder,
// since adding an entry moves the folder's own time forward again.
void makeOlder(const QString& path, std::chrono::hours age) {
    std::filesystem::last_write_time(path.toStdString(), std::filesystem::file_time_type::clock::now() - age);
}

}  // namespace

// Qt Test runs each private slot as a test. One whose name ends in _data is no test itself but
// fills the table for the slot of the same name without the suffix.
class PictureDragTest : public QObject {
    Q_OBJECT

private slots:
    void fileNameAfterTheRecord_data() {
        QTest::addColumn<QString>("recordName");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("path") << "/home/anna/holiday.jpg"
                              << "holiday.bmp";
        // A backslash separates folders on every platform, and the extension comes out in lower
        // case whatever the record had.
        QTest::newRow("Windows path") << "C:\\Foto\\mare.BMP"
                                      << "mare.bmp";
        // Only the last extension is replaced: "a.b" stays whole as the base name.
        QTest::newRow("two dots") << "/p/a.b.bmp"
                                  << "a.b.bmp";
        QTest::newRow("no extension") << "/p/README"
                                      << "README.bmp";
        // A leading dot starts the name, not an extension, so ".hidden" is kept and gets one
        // added.
        QTest::newRow("hidden file") << "/p/.hidden"
                                     << ".hidden.bmp";
        // With no usable base name the fallback "Immagine" stands in, here and for a path that
        // ends in a separator.
        QTest::newRow("no Name") << ""
                                 << "Immagine.bmp";
        QTest::newRow("ends in a separator") << "/p/"
                                             << "Immagine.bmp";
        // Each refused character becomes one underscore: the colon, the star and the question mark
        // of "a:b*c?" give "a_b_c_".
        QTest::newRow("refused characters") << "/p/a:b*c?.bmp"
                                            << "a_b_c_.bmp";
        // ".." must not survive as a name, or the file could land outside the folder of its drag.
        QTest::newRow("parent step") << "/p/.."
                                     << "Immagine.bmp";
    }
    void fileNameAfterTheRecord() {
        QFETCH(QString, recordName);
        QFETCH(QString, fileName);
        QCOMPARE(controls::dragFileNameOf(recordName, bitmapPicture(2, 2, 0)), fileName);
    }

    // The file holds what "Salva su disco" would write, in a folder of its own for each drag; the
    // image is offered beside it.
    void dragDataHoldsTheImageAndAFile() {
        QTemporaryDir cache;
        const QString folder = controls::dragFilesFolder(cache.path());
        const picture::Picture picture = bitmapPicture(6, 4, 0x102030);
        const std::unique_ptr<QMimeData> data = controls::dragDataOf(picture, QStringLiteral("/x/sea.bmp"), folder);
        QVERIFY(data);
        QVERIFY(data->hasImage());
        // The sides differ, so a swapped width and height would show.
        QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), QSize(6, 4));
        QCOMPARE(data->urls().size(), 1);
        const QString path = data->urls().first().toLocalFile();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("sea.bmp"));
        // Two levels up from the file is the common folder: folder, then the drag's own folder,
        // then sea.bmp.
        QCOMPARE(QFileInfo(QFileInfo(path).path()).path(), folder);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), picture::writeBitmap(picture.bitmap()));

        // The same file name from another directory: without a folder for each drag, the second
        // file would overwrite the first, which a drop target may still be reading.
        const std::unique_ptr<QMimeData> again = controls::dragDataOf(picture, QStringLiteral("/y/sea.bmp"), folder);
        QVERIFY(again->urls().first().toLocalFile() != path);
        QVERIFY(QFile::exists(path));
    }

    // An empty bitmap has nothing to drag; no file is left.
    void anEmptyBitmapOffersNothing() {
        QTemporaryDir cache;
        const QString folder = controls::dragFilesFolder(cache.path());
        QVERIFY(!controls::dragDataOf(picture::Picture(), QStringLiteral("/x/e.bmp"), folder));
        // Holds whether the folder was never made or was made and left empty, as QDir lists
        // nothing for a missing folder.
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // A folder that cannot be made fails with the file error; nothing is offered half made.
    void aFolderThatCannotBeMadeFails() {
        QTemporaryDir cache;
        const QString blocker = cache.filePath(QStringLiteral("file"));
        // Opening for writing creates an empty regular file. No folder can be made beneath it,
        // whatever the user's rights, so the failure also comes when the tests run as root.
        QFile(blocker).open(QIODevice::WriteOnly);
        QVERIFY_THROWS_EXCEPTION(base::EFCreateError,
                                 controls::dragDataOf(bitmapPicture(2, 2, 0), QString(), blocker + "/drag"));
    }

    // Only the drags' folders older than the limit go; other files are left alone.
    void oldDragFilesAreRemoved() {
        QTemporaryDir cache;
        const QString folder = controls::dragFilesFolder(cache.path());
        const picture::Picture picture = bitmapPicture(2, 2, 0);
        // The mime data dies at the end of this statement; the file on disk stays, and removing it
        // is left to the later clean-up.
        const QString old = controls::dragDataOf(picture, QStringLiteral("old"), folder)->urls().first().toLocalFile();
        const QString recent =
            controls::dragDataOf(picture, QStringLiteral("new"), folder)->urls().first().toLocalFile();
        const QString oldFolder = QFileInfo(old).path();
        // The folder is made older, not the file in it: the age of a drag is judged by its folder.
        makeOlder(oldFolder, std::chrono::hours(2));
        const QString loose = QDir(folder).filePath(QStringLiteral("loose.txt"));
        QFile(loose).open(QIODevice::WriteOnly);
        // As old as the removed folder, so it can survive only by not being a drag's folder, not
        // by its age.
        makeOlder(loose, std::chrono::hours(2));

        // The limit is one hour ago: the folder set back two hours falls before it, the one just
        // made after it.
        controls::removeOldDragFiles(folder, QDateTime::currentDateTime().addSecs(-3600));
        QVERIFY(!QFile::exists(oldFolder));
        QVERIFY(QFile::exists(recent));
        QVERIFY(QFile::exists(loose));
    }

    // Local files in the order given; other addresses are no files.
    void droppedFilesAreTheLocalOnes() {
        QMimeData data;
        // The web address stands between the two files to show that skipping it keeps their order;
        // the space in the last name must come back unescaped.
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/a/b.bmp")), QUrl(QStringLiteral("https://example.org/c")),
                      QUrl::fromLocalFile(QStringLiteral("/d e.bmp"))});
        QCOMPARE(controls::droppedFiles(data), (QStringList{"/a/b.bmp", "/d e.bmp"}));
        // A path given as plain text is no URL, so it counts as no dropped file.
        QMimeData text;
        text.setText(QStringLiteral("/a/b.bmp"));
        QVERIFY(controls::droppedFiles(text).isEmpty());
    }
};

QTEST_MAIN(PictureDragTest)
#include "picture_drag_test.moc"
