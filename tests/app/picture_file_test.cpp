// "Carica da disco" and "Salva su disco" on the real window, through Qt's file dialogs answered as a
// user would (a name typed, Enter) and, for names a dialog would not hand over, through the seam
// that answers without showing one.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "FileDialogAnswerer.h"
#include "ModalBoxAnswerer.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "controls/TDBText.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

using catalogue::DataSetState;
using controls::TDBNavigator;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(catalogue::DataSetState)
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray content = file.readAll();
    return Bytes(content.begin(), content.end());
}

void writeBytes(const QString& path, const Bytes& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// A 4 x 2 picture at 8 bits per pixel, run-length compressed: a run of colour 1, then of colour 2.
Bytes runLengthBmp() {
    Bytes stream = {4, 1, 0, 0, 4, 2, 0, 1};
    Bytes bytes = {'B', 'M'};
    auto put = [&](std::uint32_t value, int length) {
        for (int i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::uint32_t offset = 14 + 40 + 3 * 4;
    put(offset + static_cast<std::uint32_t>(stream.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4), put(4, 4), put(2, 4), put(1, 2), put(8, 2), put(1, 4),
        put(static_cast<std::uint32_t>(stream.size()), 4);
    put(0, 4), put(0, 4), put(3, 4), put(0, 4);
    put(0x000000, 4), put(0xFF0000, 4), put(0x0000FF, 4);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

Bytes iconBytes(QColor colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "ICO");
    return Bytes(data.begin(), data.end());
}

Bytes standardWmf() { return {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0}; }

// A record of the catalogue file as the window shows it: no picture as no bytes, no Size as -1.
struct ShownRecord {
    Bytes image;
    QString name;
    qint64 size = 0;
};

QString sizeText(std::size_t size) {
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(size)) + QStringLiteral(" Bytes");
}

const Bytes kStoredPicture = makeBmp(40, 30, 0xCC2200);

// The window on a catalogue of its own: "one" with a 40 x 30 picture made uncompressed, "two" with
// the run-length picture, "three" without one. Boxes and dialogs are answered throughout. Its files
// go through the recording file system: a test can make the disk run full.
struct Window : WindowFixture {
    QList<SeenFileDialog> dialogsSeen;
    bool active = false;

    explicit Window(bool withCatalogue = true) {
        if (withCatalogue) {
            writeRecords({{kStoredPicture, "/pictures/one.bmp", 1234},
                          {runLengthBmp(), "/pictures/two.bmp", 74},
                          {{}, "/pictures/three.bmp", 0}});
        }
        start(withCatalogue);
    }
    // The same on a catalogue of these records.
    explicit Window(const std::vector<CatalogueFixture::Record>& records) {
        writeRecords(records);
        start(true);
    }
    void start(bool withCatalogue) {
        show(Files::Recorded);
        // An error box opening at start keeps the window from becoming active.
        active = withCatalogue ? QTest::qWaitForWindowActive(form.get()) : QTest::qWaitForWindowExposed(form.get());
    }

    QString file(const QString& name) const { return directory.filePath(name); }
    QString file(const QString& name, const Bytes& bytes) const {
        writeBytes(file(name), bytes);
        return file(name);
    }

    // Clicks "Carica da disco" and types the full path `file` into the dialog, then Enter ("<Esc>":
    // cancels it).
    void load(const QString& file) {
        boxes.queueDialog<QFileDialog>(typeIntoFileDialog(file, dialogsSeen));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }
    void save(const QString& file) {
        boxes.queueDialog<QFileDialog>(typeIntoFileDialog(file, dialogsSeen));
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    }

    // Record `index` (from 0) of the catalogue file, once the window's background save has ended.
    ShownRecord stored(int index) const {
        const StoredRecord record = WindowFixture::stored().at(static_cast<std::size_t>(index));
        return {record.image.value_or(Bytes()), QString::fromStdString(record.name), record.size.value_or(-1)};
    }

    QStringList labels() const { return {form->DBText1->text(), form->DBText2->text()}; }
    QSize pictureShown() const {
        const picture::Picture* picture = form->DBImage1->picture();
        return picture == nullptr ? QSize(-1, -1) : QSize(picture->bitmap().width(), picture->bitmap().height());
    }
};

// Answers the next dialogs with these names, none shown.
struct Answers {
    QStringList names;
    controls::TFileDialog::Answerer answerer{[this](const controls::TFileDialog&) -> std::optional<QString> {
        if (names.isEmpty()) return std::nullopt;
        return names.takeFirst();
    }};
};

}  // namespace

class PictureFileTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    // Insert, load, Post: the record holds the picture as the writer writes it (a run-length file's
    // own bytes), the full path and the file's length, and the catalogue file holds the record.
    void loadIntoANewRecordAndPost_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Bytes>("content");
        QTest::addColumn<Bytes>("stored");
        QTest::addColumn<QSize>("shown");
        const Bytes plain = makeBmp(30, 20, 0x00AA00);
        Bytes padded = plain;
        padded.resize(plain.size() + 100, 0xEE);  // bytes after the pixels are not part of the picture
        QTest::newRow("uncompressed") << "new.bmp" << padded << plain << QSize(30, 20);
        QTest::newRow("upper-case extension") << "PIC.BMP" << plain << plain << QSize(30, 20);
        QTest::newRow("run-length") << "rle.bmp" << runLengthBmp() << runLengthBmp() << QSize(4, 2);
    }
    void loadIntoANewRecordAndPost() {
        QFETCH(QString, name);
        QFETCH(Bytes, content);
        QFETCH(Bytes, stored);
        QFETCH(QSize, shown);
        Window window;
        const QString file = window.file(name, content);
        window.click(TDBNavigator::nbInsert);
        window.load(file);
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(window.table().state(), DataSetState::Insert);
        QCOMPARE(window.pictureShown(), shown);
        QVERIFY(window.form->DBImage1->pendingChange());
        QCOMPARE(window.labels(), (QStringList{file, sizeText(content.size())}));

        window.click(TDBNavigator::nbPost);
        QVERIFY(window.boxes.seen.isEmpty());
        const ShownRecord record = window.stored(0);
        QCOMPARE(record.name, file);
        QCOMPARE(record.size, static_cast<qint64>(content.size()));
        QCOMPARE(record.image, stored);
        QCOMPARE(window.stored(1).name, QStringLiteral("/pictures/one.bmp"));
    }

    // In browse mode the picture is shown, the table refuses the Name, and the picture is gone
    // again after a move or Edit.
    void loadInBrowseMode() {
        Window window;
        const QString file = window.file(QStringLiteral("other.bmp"), makeBmp(25, 25));
        window.load(file);
        QCOMPARE(window.boxes.texts(), QStringList{"ClientDataSet1: Dataset not in edit or insert mode."});
        QCOMPARE(window.pictureShown(), QSize(25, 25));
        QCOMPARE(window.labels(), (QStringList{"/pictures/one.bmp", "1,234 Bytes"}));
        window.click(TDBNavigator::nbNext);
        window.click(TDBNavigator::nbPrior);
        QCOMPARE(window.pictureShown(), QSize(40, 30));

        window.load(file);
        QCOMPARE(window.pictureShown(), QSize(25, 25));
        window.click(TDBNavigator::nbEdit);
        QCOMPARE(window.pictureShown(), QSize(40, 30));
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.stored(0).image, kStoredPicture);
    }

    // The grid cancels an unchanged new record when the button takes the focus from it; the
    // picture view does not.
    void insertThenLoad_data() {
        QTest::addColumn<bool>("focusInGrid");
        QTest::newRow("grid focused") << true;
        QTest::newRow("picture view focused") << false;
    }
    void insertThenLoad() {
        QFETCH(bool, focusInGrid);
        Window window;
        QWidget* focused = focusInGrid ? static_cast<QWidget*>(window.form->DBGrid1) : window.form->DBImage1;
        QTest::mouseClick(focusInGrid ? window.form->DBGrid1->viewport() : focused, Qt::LeftButton, {}, QPoint(5, 30));
        QTRY_VERIFY(focused->hasFocus());
        window.click(TDBNavigator::nbInsert);
        const QString file = window.file(QStringLiteral("new.bmp"), makeBmp(8, 8));
        window.load(file);
        QCOMPARE(window.pictureShown(), QSize(8, 8));
        if (focusInGrid) {
            QCOMPARE(window.boxes.texts(), QStringList{"ClientDataSet1: Dataset not in edit or insert mode."});
            QCOMPARE(window.table().state(), DataSetState::Browse);
            QCOMPARE(window.labels()[0], QStringLiteral("/pictures/one.bmp"));
        } else {
            QVERIFY(window.boxes.seen.isEmpty());
            QCOMPARE(window.table().state(), DataSetState::Insert);
            QCOMPARE(window.labels()[0], file);
        }
        QTRY_COMPARE(QApplication::focusWidget(), window.form->Button1);
    }

    // A failed load changes nothing: neither the picture shown nor Name and Size.
    void loadFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Bytes>("content");
        QTest::addColumn<QString>("message");
        const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("unknown extension keeps its case")
            << "photo.XyZ" << gif << "Unknown picture file extension (.XyZ)";
        QTest::newRow("a cut-short image of a format that Qt reads") << "photo.GiF" << gif << "Image is not valid.";
        QTest::newRow("no image that Qt reads")
            << "photo.png" << Bytes{1, 2, 3} << "Image is not valid: Unsupported image format.";
        QTest::newRow("no extension") << "photo" << gif << "Unknown picture file extension (.)";
        QTest::newRow("another format named .bmp") << "photo.bmp" << gif << "Bitmap image is not valid.";
        QTest::newRow("cut short") << "short.bmp" << Bytes{'B', 'M', 1} << "Stream read error.";
        QTest::newRow("missing file") << "missing.bmp" << Bytes{} << "Cannot open file %1.";
        QTest::newRow("a bitmap named .ico") << "photo.ico" << makeBmp(2, 2) << "Icon image is not valid.";
        QTest::newRow("a bitmap named .wmf") << "photo.wmf" << makeBmp(2, 2) << "Metafile is not valid.";
    }
    void loadFailures() {
        QFETCH(QString, name);
        QFETCH(Bytes, content);
        QFETCH(QString, message);
        Window window;
        window.click(TDBNavigator::nbEdit);
        QString file = window.file(name);
        if (!name.startsWith(QLatin1String("missing"))) window.file(name, content);
        Answers answers{{file}};
        QTest::mouseClick(window.form->Button1, Qt::LeftButton);
        QCOMPARE(window.boxes.texts(), QStringList{message.contains(u'%') ? message.arg(file) : message});
        QCOMPARE(window.pictureShown(), QSize(40, 30));
        QVERIFY(!window.form->DBImage1->pendingChange());
        QCOMPARE(window.labels(), (QStringList{"/pictures/one.bmp", "1,234 Bytes"}));
        QCOMPARE(window.table().state(), DataSetState::Edit);
    }

    void emptyBmpFileGivesTheEmptyPicture() {
        Window window;
        window.click(TDBNavigator::nbEdit);
        const QString file = window.file(QStringLiteral("empty.bmp"), {});
        window.load(file);
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(window.pictureShown(), QSize(0, 0));
        QCOMPARE(window.labels(), (QStringList{file, "0 Bytes"}));
        window.click(TDBNavigator::nbPost);
        const ShownRecord record = window.stored(0);
        QCOMPARE(record.image, Bytes{});
        QCOMPARE(record.size, 0);
    }

    // An icon or a metafile is shown and sets Name and Size, but the post stores no picture.
    void iconsAndMetafilesAreShownNotStored_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Bytes>("content");
        QTest::newRow("icon") << "red.ico" << iconBytes(Qt::red);
        QTest::newRow("metafile") << "drawing.WMF" << standardWmf();
    }
    void iconsAndMetafilesAreShownNotStored() {
        QFETCH(QString, name);
        QFETCH(Bytes, content);
        Window window;
        window.click(TDBNavigator::nbEdit);
        const QString file = window.file(name, content);
        window.load(file);
        QVERIFY(window.boxes.seen.isEmpty());
        const picture::Picture* shown = window.form->DBImage1->picture();
        QVERIFY(shown != nullptr);
        QVERIFY(shown->kind() != picture::PictureKind::Bitmap);
        QCOMPARE(window.labels(), (QStringList{file, sizeText(content.size())}));

        const QImage view = window.form->DBImage1->grab().toImage();
        const QColor centre = view.pixelColor(view.rect().center());
        const QColor corner = view.pixelColor(5, 5);
        QCOMPARE(corner, window.form->DBImage1->palette().color(QPalette::Base));
        if (shown->kind() == picture::PictureKind::Icon) QCOMPARE(centre, QColor(Qt::red));

        window.click(TDBNavigator::nbPost);
        const ShownRecord record = window.stored(0);
        QCOMPARE(record.image, Bytes{});
        QCOMPARE(record.name, file);
    }

    void loadWithTheTableClosed() {
        Window window(false);
        QCOMPARE(window.boxes.seen.size(), 1);  // the missing catalogue
        const QString file = window.file(QStringLiteral("new.bmp"), makeBmp(8, 8));
        window.load(file);
        QCOMPARE(window.boxes.seen.size(), 2);
        QCOMPARE(window.boxes.seen[1].text,
                 QStringLiteral("No catalogue is open, so the picture cannot be put into a record."));
        QCOMPARE(window.pictureShown(), QSize(8, 8));
        QVERIFY(!window.table().active());
    }

    // Whatever the name, the picture is written in its own format; an existing file is replaced.
    void saveWritesThePictureInItsOwnFormat_data() {
        QTest::addColumn<int>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("under .txt") << 1 << "picture.txt" << kStoredPicture;
        QTest::newRow("onto an existing file") << 1 << "old.bmp" << kStoredPicture;
        QTest::newRow("run-length") << 2 << "rle.bmp" << runLengthBmp();
        QTest::newRow("no picture") << 3 << "old.bmp" << Bytes{};
        QTest::newRow("typed without extension") << 1 << "typed" << kStoredPicture;
    }
    void saveWritesThePictureInItsOwnFormat() {
        QFETCH(int, record);
        QFETCH(QString, name);
        QFETCH(Bytes, expected);
        Window window;
        window.table().setRecNo(record);
        window.file(QStringLiteral("old.bmp"), Bytes(7000, 'x'));
        window.save(window.file(name));
        QVERIFY(window.boxes.seen.isEmpty());
        const QString written = name == QLatin1String("typed") ? window.file("typed.bmp") : window.file(name);
        QCOMPARE(fileBytes(written), expected);
        QCOMPARE(QFile::exists(written), true);
        QCOMPARE(QDir(window.directory.path()).entryList(QDir::Files | QDir::Hidden).size(),
                 name == QLatin1String("old.bmp") ? 2 : 3);
    }

    // "Salva su disco" of a large picture of the held file, shown from the rows it shows, writes the
    // whole of it.
    void saveOfAPictureReadInPieces() {
        const Bytes large = makeBmp(1100, 700, [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 13); });
        Window window({{large, "/pictures/large.bmp", 1}});
        QVERIFY(window.form->DBImage1->readInPieces());
        window.save(window.file(QStringLiteral("large.bmp")));
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(fileBytes(window.file(QStringLiteral("large.bmp"))), large);
    }

    // No picture in the view (after a Cut, or with the table closed): no file is made, nothing said.
    void saveWithoutAPictureMakesNoFile() {
        {
            Window window;
            window.form->DBImage1->setPicture(std::nullopt);
            window.save(window.file(QStringLiteral("cut.bmp")));
            QVERIFY(!QFile::exists(window.file(QStringLiteral("cut.bmp"))));
            QVERIFY(window.boxes.seen.isEmpty());
        }
        Window closed(false);
        closed.save(closed.file(QStringLiteral("closed.bmp")));
        QVERIFY(!QFile::exists(closed.file(QStringLiteral("closed.bmp"))));
        QCOMPARE(closed.boxes.seen.size(), 1);  // the missing catalogue at start, nothing more
    }

    // The disk fills up in the middle of the save: the old file is left whole, nothing beside it.
    void saveFailingHalfWayKeepsTheOldFile() {
        Window window;
        const QString folder = window.file(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + QStringLiteral("/picture.bmp");
        const Bytes old = makeBmp(100, 100, 0x123456);
        writeBytes(target, old);

        window.click(TDBNavigator::nbEdit);
        window.load(window.file(QStringLiteral("large.bmp"), makeBmp(300, 300, 0x654321)));
        window.fileSystem.setRoomForEachNewFile(256 << 10);
        window.save(target);
        QCOMPARE(window.boxes.texts(), QStringList{"Stream write error."});
        QCOMPARE(fileBytes(target), old);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"picture.bmp"});
    }

    // Each dialog: its settings, the one filter entry, and the name chosen last offered again.
    void dialogsOfferTheirLastName() {
        Window window;
        window.click(TDBNavigator::nbEdit);
        const QString first = window.file(QStringLiteral("first.bmp"), makeBmp(3, 3));
        window.load(first);
        window.load(QStringLiteral("<Esc>"));  // cancelled: changes nothing
        QCOMPARE(window.labels()[0], first);
        window.load(window.file(QStringLiteral("second.bmp"), makeBmp(4, 4)));
        window.save(window.file(QStringLiteral("saved.bmp")));
        window.save(window.file(QStringLiteral("saved-again.bmp")));
        QVERIFY(window.boxes.seen.isEmpty());

        const QList<SeenFileDialog>& seen = window.dialogsSeen;
        QCOMPARE(seen.size(), 5);
        QCOMPARE(seen[0].typedName, QString());
        QCOMPARE(seen[1].typedName, QStringLiteral("first.bmp"));
        QCOMPARE(seen[2].typedName, QStringLiteral("first.bmp"));  // the cancel kept the name
        QCOMPARE(seen[2].directory, window.directory.path());
        QCOMPARE(seen[3].typedName, QString());
        QCOMPARE(seen[4].typedName, QStringLiteral("saved.bmp"));
        for (int i = 0; i < seen.size(); ++i) {
            const bool open = i < 3;
            QCOMPARE(seen[i].title, open ? QStringLiteral("Seleziona l'immagine") : QStringLiteral("Slav l'immagine"));
            // The open dialog adds every picture that the load reads, after the bitmaps, which it shows first.
            QCOMPARE(seen[i].filterList.value(0), QStringLiteral("Immagini Bitmap (*.bmp)"));
            QCOMPARE(seen[i].chosenFilter, 0);
            if (open) {
                QCOMPARE(seen[i].filterList.size(), 2);
                QVERIFY2(seen[i].filterList[1].startsWith(u"Tutte le immagini (*.bmp;"),
                         qPrintable(seen[i].filterList[1]));
                for (const char* pattern : {"*.gif", "*.ico", "*.jpeg", "*.jpg", "*.png", "*.tif", "*.tiff", "*.webp"})
                    QVERIFY2(seen[i].filterList[1].contains(QLatin1String(pattern)), pattern);
            } else {
                QCOMPARE(seen[i].filterList.size(), 1);
            }
            QCOMPARE(seen[i].defaultSuffix, QStringLiteral("bmp"));
            QCOMPARE(seen[i].acceptMode, open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
            QCOMPARE(seen[i].fileMode, QFileDialog::AnyFile);
            QVERIFY(seen[i].options.testFlag(QFileDialog::DontUseNativeDialog));
            QVERIFY(seen[i].options.testFlag(QFileDialog::DontConfirmOverwrite));
            QVERIFY(seen[i].applicationModal);
            // Centred across, at a third of the free height down.
            const QRect& free = seen[i].freeScreen;
            const QSize& size = seen[i].size;
            QCOMPARE(seen[i].position, QPoint(free.x() + (free.width() - size.width()) / 2,
                                              free.y() + (free.height() - size.height()) / 3));
        }
        QTRY_COMPARE(QApplication::activeWindow(), window.form.get());
        QTRY_COMPARE(QApplication::focusWidget(), window.form->Button2);
        QCOMPARE(fileBytes(window.file(QStringLiteral("saved-again.bmp"))), makeBmp(4, 4));
    }

    // Each entry of a filter: its description shown, its patterns in the parentheses the dialog reads.
    void filterListsOnlyBitmaps() {
        controls::TOpenDialog dialog;
        dialog.Filter = QStringLiteral("Immagini Bitmap (*.bmp)|*.bmp|Tutti|*.bmp;*.ico");
        QCOMPARE(dialog.filterDescriptions(), (QStringList{"Immagini Bitmap (*.bmp)", "Tutti"}));
        QCOMPARE(dialog.nameFilters(), (QStringList{"Immagini Bitmap (*.bmp) (*.bmp)", "Tutti (*.bmp *.ico)"}));
    }
};

int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    PictureFileTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "picture_file_test.moc"
