// Drops on the real window, sent as the platform sends them: files on the grid become records as
// vimbrola-cds add makes them, one file on the picture view loads as "Carica da disco" does, image
// data there pastes.

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

using catalogue::DataSetState;
using controls::TDBNavigator;
using Bytes = std::vector<std::uint8_t>;

namespace {

void writeBytes(const QString& path, const Bytes& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Enters `target` with `data`, moves over it and drops there, as the platform's drag does; returns
// whether the target took the drop. A refused enter ends the drag there, as it does on screen.
bool drop(QWidget* target, const QMimeData& data) {
    const QPoint point = target->rect().center();
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    if (!move.isAccepted()) return false;
    QDropEvent dropped(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
}

const Bytes kStoredPicture = makeBmp(40, 30, 0xCC2200);

// The window on a catalogue of two records, its files through the recording file system; the
// progress of added files shows after `progressDelay` milliseconds, and they are saved on the way in
// each time their pictures take `saveBytes`.
struct Window : WindowFixture {
    explicit Window(int progressDelay = 60000, bool withCatalogue = true,
                    std::uint64_t saveBytes = std::uint64_t{256} << 20) {
        if (withCatalogue) writeRecords({{kStoredPicture, "/pictures/one.bmp", 1234}, {{}, "/pictures/two.bmp", 0}});
        TForm1::Seams seams{path.toStdString(), std::nullopt, &fileSystem};
        seams.addingProgressDelay = progressDelay;
        seams.addingSaveBytes = saveBytes;
        form = std::make_unique<TForm1>(nullptr, seams);
        form->show();
        active = withCatalogue ? QTest::qWaitForWindowActive(form.get()) : QTest::qWaitForWindowExposed(form.get());
    }
    bool active = false;

    QString file(const QString& name, const Bytes& bytes) const {
        writeBytes(directory.filePath(name), bytes);
        return directory.filePath(name);
    }
    QWidget* grid() const { return form->DBGrid1->viewport(); }
    QWidget* view() const { return form->DBImage1; }
    QSize pictureShown() const {
        const picture::Picture* picture = form->DBImage1->picture();
        return picture == nullptr ? QSize(-1, -1) : QSize(picture->bitmap().width(), picture->bitmap().height());
    }
    // Lets the work queued behind a drop run, the boxes it opens answered.
    void settle() const { QTest::qWait(50); }
};

}  // namespace

class DragAndDropTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    // Every file that can be read becomes a record after the last one, in the order dropped, with
    // the picture as the writer writes it, the path and the length; the others are named in one box
    // at the end; the catalogue is saved once.
    void filesDroppedOnTheGridAreAdded() {
        Window window;
        QVERIFY(window.active);
        const Bytes first = makeBmp(12, 9, 0x00AA00);
        Bytes padded = makeBmp(5, 4, 0x0000FF);
        const Bytes second = padded;
        padded.resize(padded.size() + 10, 0xEE);  // bytes after the pixels are not part of the picture
        const QString good1 = window.file(QStringLiteral("first.bmp"), first);
        const QString text = window.file(QStringLiteral("notes.txt"), {'h', 'i'});
        const QString good2 = window.file(QStringLiteral("second.BMP"), padded);
        const QString broken = window.file(QStringLiteral("broken.bmp"), {'B', 'M', 0, 0});
        const QString missing = window.directory.filePath(QStringLiteral("missing.bmp"));
        const std::size_t savesBefore = window.fileSystem.renamed().size();

        QVERIFY(drop(window.grid(), *filesData({good1, text, good2, broken, missing})));
        QTRY_COMPARE(window.boxes.seen.size(), 1);
        const ModalBoxAnswerer::Seen& box = window.boxes.seen[0];
        QCOMPARE(box.caption, controls::TApplication::title());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QStringLiteral("3 files were not added:\n\n") + text +
                               QStringLiteral(": Unknown picture file extension (.txt)\n") + broken +
                               QStringLiteral(": Stream read error.\n") + missing +
                               QStringLiteral(": Cannot open file ") + missing + u'.');

        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.table().recNo(), 4);  // the last one added
        const std::vector<StoredRecord> records = window.stored();
        QCOMPARE(records.size(), std::size_t{4});
        QCOMPARE(records[0].name, std::string("/pictures/one.bmp"));
        QCOMPARE(records[2].name, good1.toStdString());
        QCOMPARE(records[2].size, std::optional<std::int64_t>(static_cast<std::int64_t>(first.size())));
        QCOMPARE(records[2].image, std::optional<Bytes>(first));
        QCOMPARE(records[3].name, good2.toStdString());
        QCOMPARE(records[3].size, std::optional<std::int64_t>(static_cast<std::int64_t>(padded.size())));
        QCOMPARE(records[3].image, std::optional<Bytes>(second));
        QCOMPARE(window.fileSystem.renamed().size(), savesBefore + 1);
    }

    // Many large pictures are saved on the way in too, the last ones at the end: the pictures not
    // yet saved are all held in memory. With the saves held at the gate, a save is under way from
    // the third post on; after the fourth the window waits for it to end before it saves again.
    void manyPicturesAreSavedOnTheWayIn() {
        const Bytes picture = makeBmp(20, 20, 0x445566);
        Window window(60000, true, picture.size() * 2);
        QStringList files;
        for (int index = 0; index < 5; ++index) files << window.file(QStringLiteral("big%1.bmp").arg(index), picture);
        QList<bool> savingAfterPost;
        const auto afterPost = window.table().afterPost;
        window.table().afterPost = [&](catalogue::TClientDataSet& table) {
            afterPost(table);
            savingAfterPost << window.form->saving();
        };
        QTimer opener;
        QObject::connect(&opener, &QTimer::timeout, [&] {
            if (savingAfterPost.size() == 4) window.fileSystem.openGate();
        });
        opener.start(5);
        const std::size_t savesBefore = window.fileSystem.renamed().size();
        window.fileSystem.closeGate();
        QVERIFY(drop(window.grid(), *filesData(files)));
        QTRY_COMPARE(savingAfterPost.size(), 5);
        QCOMPARE(savingAfterPost.mid(0, 4), (QList<bool>{false, false, true, true}));
        const std::vector<StoredRecord> records = window.stored();
        QCOMPARE(records.size(), std::size_t{7});
        for (int index = 0; index < 5; ++index) QCOMPARE(records[2 + index].name, files[index].toStdString());
        // The first, the one after the fourth post and the last, which the one behind a running
        // save may take up.
        QVERIFY(window.fileSystem.renamed().size() >= savesBefore + 2);
        QVERIFY(window.fileSystem.renamed().size() <= savesBefore + 3);
    }

    // A photograph of another format goes in as add converts it: a 24-bit bitmap of its pixels.
    void aPngDroppedOnTheGridIsConverted() {
        Window window;
        QImage image(9, 7, QImage::Format_RGB32);
        image.fill(QColor(0x11, 0x22, 0x33));
        image.setPixel(3, 2, qRgb(0xFF, 0x80, 0x00));
        const QString png = window.directory.filePath(QStringLiteral("photo.png"));
        QVERIFY(image.save(png, "PNG"));
        QVERIFY(drop(window.grid(), *filesData({png})));
        QTRY_COMPARE(window.table().recordCount(), 3);
        const std::vector<StoredRecord> records = window.stored();
        QCOMPARE(records.size(), std::size_t{3});
        QCOMPARE(records[2].name, png.toStdString());
        QVERIFY(records[2].image);
        const picture::Bitmap bitmap = picture::decodeBitmap(*records[2].image);
        QCOMPARE(bitmap.bitsPerPixel(), 24);
        const QImage stored = QImage::fromData(records[2].image->data(), static_cast<int>(records[2].image->size()));
        QCOMPARE(stored.convertToFormat(QImage::Format_RGB32), image);
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // A record being inserted with changes is posted first, as moving off it would post it.
    void aRecordBeingInsertedIsPostedFirst() {
        Window window;
        const QString dropped = window.file(QStringLiteral("dropped.bmp"), makeBmp(3, 3));
        window.click(TDBNavigator::nbInsert);
        window.form->ClientDataSet1Name.setAsString("typed");
        QVERIFY(drop(window.grid(), *filesData({dropped})));
        QTRY_COMPARE(window.table().recordCount(), 4);
        QVERIFY(window.boxes.seen.isEmpty());
        const std::vector<StoredRecord> records = window.stored();
        QCOMPARE(records.size(), std::size_t{4});
        QCOMPARE(records[0].name, std::string("typed"));
        QCOMPARE(records[3].name, dropped.toStdString());
    }

    // Annulla in the progress box stops before the next file: those added stay and are saved, in
    // order, and the rest are not read.
    void cancellingTheProgressStopsBetweenFiles() {
        Window window(0);
        QStringList files;
        for (int index = 0; index < 200; ++index)
            files << window.file(QStringLiteral("p%1.bmp").arg(index, 3, 10, QLatin1Char('0')), makeBmp(8, 8, index));
        bool shown = false;
        window.boxes.queueDialog<QProgressDialog>([&](QProgressDialog& progress) {
            shown = progress.windowModality() == Qt::WindowModal && progress.labelText().startsWith(u"Aggiunta di ");
            progress.cancel();
        });
        QVERIFY(drop(window.grid(), *filesData(files)));
        QTRY_VERIFY(shown);
        QTRY_VERIFY(!window.form->saving() && window.table().recordCount() > 2);
        const std::vector<StoredRecord> records = window.stored();
        QVERIFY(records.size() < std::size_t{202});
        for (std::size_t index = 2; index < records.size(); ++index)
            QCOMPARE(records[index].name, files[static_cast<qsizetype>(index - 2)].toStdString());
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // The grid takes local files only, and only while there is a catalogue to add them to.
    void theGridRefuses_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("withCatalogue");
        QTest::newRow("text") << "text" << true;
        QTest::newRow("web address") << "web" << true;
        QTest::newRow("image data") << "image" << true;
        QTest::newRow("no catalogue") << "file" << false;
    }
    void theGridRefuses() {
        QFETCH(QString, what);
        QFETCH(bool, withCatalogue);
        Window window(60000, withCatalogue);
        if (!withCatalogue) QTRY_COMPARE(window.boxes.seen.size(), 1);  // the missing catalogue
        auto data = std::make_unique<QMimeData>();
        if (what == u"text") data->setText(QStringLiteral("hello"));
        if (what == u"web") data->setUrls({QUrl(QStringLiteral("https://example.org/p.bmp"))});
        if (what == u"image") data->setImageData(QImage(4, 4, QImage::Format_RGB32));
        if (what == u"file") data = filesData({window.file(QStringLiteral("p.bmp"), makeBmp(2, 2))});
        QVERIFY(!drop(window.grid(), *data));
    }

    // One file on the view: as the load command, in insert mode the picture, Name and Size; in
    // browse mode the picture shown, then the table's error.
    void oneFileDroppedOnTheView() {
        Window window;
        const Bytes bytes = makeBmp(7, 5, 0x123456);
        const QString file = window.file(QStringLiteral("view.bmp"), bytes);
        QVERIFY(drop(window.view(), *filesData({file})));
        QTRY_COMPARE(window.boxes.seen.size(), 1);
        QCOMPARE(window.boxes.seen[0].text, QStringLiteral("ClientDataSet1: Dataset not in edit or insert mode."));
        QCOMPARE(window.pictureShown(), QSize(7, 5));
        QCOMPARE(window.form->ClientDataSet1Name.asString(), std::string("/pictures/one.bmp"));

        window.click(TDBNavigator::nbInsert);
        QVERIFY(drop(window.view(), *filesData({file})));
        QTRY_COMPARE(window.form->ClientDataSet1Name.asString(), file.toStdString());
        QCOMPARE(window.form->ClientDataSet1Size.value(), std::optional<std::int64_t>(bytes.size()));
        QCOMPARE(window.pictureShown(), QSize(7, 5));
        QVERIFY(window.form->DBImage1->pendingChange());
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.stored().at(0).image, std::optional<Bytes>(bytes));

        const QString other = window.file(QStringLiteral("other.png"), {1, 2, 3});
        window.click(TDBNavigator::nbInsert);
        QVERIFY(drop(window.view(), *filesData({other})));
        QTRY_COMPARE(window.boxes.seen.size(), 2);
        QVERIFY(window.boxes.seen[1].text.startsWith(u"Unknown picture file extension (.png)") ||
                window.boxes.seen[1].text.startsWith(u"Image is not valid"));
    }

    // Several files have no one picture for the view: it refuses them.
    void severalFilesAreRefusedByTheView() {
        Window window;
        window.click(TDBNavigator::nbInsert);
        const QString a = window.file(QStringLiteral("a.bmp"), makeBmp(2, 2));
        const QString b = window.file(QStringLiteral("b.bmp"), makeBmp(3, 3));
        QVERIFY(!drop(window.view(), *filesData({a, b})));
        window.settle();
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(window.pictureShown(), QSize(0, 0));
        QVERIFY(window.form->ClientDataSet1Name.isNull());
    }

    // Image data, as a browser offers it, pastes: from browse mode the table enters edit mode.
    void imageDataDroppedOnTheViewPastes_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("image of another Qt program") << "application/x-qt-image";
        QTest::newRow("PNG") << "image/png";
    }
    void imageDataDroppedOnTheViewPastes() {
        QFETCH(QString, format);
        Window window;
        QImage image(10, 6, QImage::Format_RGB32);
        image.fill(QColor(0x20, 0x40, 0x60));
        QMimeData data;
        if (format == u"image/png") {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            data.setData(format, png);
        } else {
            data.setImageData(image);
        }
        QVERIFY(drop(window.view(), data));
        QCOMPARE(window.table().state(), DataSetState::Edit);
        QCOMPARE(window.pictureShown(), QSize(10, 6));
        QVERIFY(window.form->DBImage1->pendingChange());
        window.click(TDBNavigator::nbPost);
        const std::optional<Bytes> stored = window.stored().at(0).image;
        QVERIFY(stored);
        const picture::Bitmap bitmap = picture::decodeBitmap(*stored);
        QCOMPARE(bitmap.bitsPerPixel(), 24);
        QCOMPARE(QSize(bitmap.width(), bitmap.height()), QSize(10, 6));
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // Without a catalogue there is nothing to paste into; the view refuses the data.
    void imageDataIsRefusedWithoutACatalogue() {
        Window window(60000, false);
        QTRY_COMPARE(window.boxes.seen.size(), 1);
        QMimeData data;
        data.setImageData(QImage(4, 4, QImage::Format_RGB32));
        QVERIFY(!drop(window.view(), data));
    }

    // What a drag of the picture out of the view names its file after.
    void aDragNamesItsFileAfterTheRecord() {
        Window window;
        QCOMPARE(window.form->DBImage1->OnDragFileName(), QStringLiteral("/pictures/one.bmp"));
        window.click(TDBNavigator::nbInsert);
        QCOMPARE(window.form->DBImage1->OnDragFileName(), QString());
    }
};

int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    DragAndDropTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "drag_and_drop_test.moc"
