// The picture view's display: which picture it holds as the table moves, where and how it draws
// it, what it reads of a picture of the held file, and how decoding and reading errors are reported.

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <span>
#include <vector>

#include "CatalogueFixture.h"
#include "CountingFileSystem.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "PostedEvents.h"
#include "catalogue/CatalogueFile.h"
#include "controls/TApplication.h"
#include "controls/TDBImage.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

using controls::TDBImage;

namespace {

// Red carries x modulo 256, green y modulo 256, and blue stays at 0xC8, so a drawn pixel tells
// which picture pixel it came from: (3, 2) gives 0x0302C8. In pictures wider than 256 the colours
// repeat, with column 256 looking like column 0. The top byte stays zero, so a comparison with an
// opaque QRgb has to add the alpha.
constexpr std::uint32_t coordinateColour(int x, int y) {
    return (static_cast<std::uint32_t>(x % 256) << 16) | (static_cast<std::uint32_t>(y % 256) << 8) | 0xC8;
}

std::vector<std::uint8_t> gradientBmp(int width, int height) { return makeBmp(width, height, coordinateColour); }

// Puts eight bytes before the blob: the fixed bytes 1, 0, 0, 1 and then the length, lowest byte
// first, so 300 becomes 2C 01 00 00. The length is a parameter of its own and is not taken from
// the blob, which lets a test declare one that does not match.
std::vector<std::uint8_t> withGraphicHeader(const std::vector<std::uint8_t>& blob, std::uint32_t length) {
    std::vector<std::uint8_t> result(8 + blob.size());
    const std::uint8_t header[8] = {1,
                                    0,
                                    0,
                                    1,
                                    static_cast<std::uint8_t>(length),
                                    static_cast<std::uint8_t>(length >> 8),
                                    static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 24)};
    std::copy(std::begin(header), std::end(header), result.begin());
    std::copy(blob.begin(), blob.end(), result.begin() + 8);
    return result;
}

// A bitmap declaring two planes, and one cut short inside its file header.
std::vector<std::uint8_t> twoPlanes() {
    std::vector<std::uint8_t> bytes = makeBmp(2, 2);
    // The plane count stands 12 bytes into the info header, after the 14-byte file header: 14 + 12
    // = 26. Its low byte comes first, so this one write changes the count to 2 and leaves the rest
    // of the file as it was.
    bytes[26] = 2;
    return bytes;
}
// The signature is right, but the remaining ten bytes of the 14-byte file header are absent.
// Decoding therefore runs out of data and reports a read error, where twoPlanes() gives the
// message for an invalid bitmap.
const std::vector<std::uint8_t> kTooShort = {'B', 'M', 0, 0};

// Keeps two cases apart that both look blank: no picture at all gives (-1, -1), while a picture
// with an empty bitmap gives (0, 0).
QSize shownSize(const TDBImage& view) {
    const picture::Picture* picture = view.picture();
    if (picture == nullptr) return QSize(-1, -1);
    return QSize(picture->bitmap().width(), picture->bitmap().height());
}

// A catalogue file of its own holding one picture, opened as the window opens it: held, its
// pictures read only when they are asked for, the bytes read counted.
struct HeldPicture {
    QTemporaryDir directory;
    QString path = directory.filePath(QStringLiteral("Immagini.cds"));
    files::testing::CountingFileSystem fileSystem;
    std::vector<std::uint8_t> bytes;
    CatalogueFixture catalogue;

    HeldPicture(int width, int height) : HeldPicture(gradientBmp(width, height)) {}
    explicit HeldPicture(std::vector<std::uint8_t> picture) : bytes(std::move(picture)) {
        CatalogueFixture writer;
        writer.fill({{bytes, "big", 1}});
        (void)catalogue::saveCatalogue(writer.table, path.toStdString());
        catalogue::loadCatalogue(catalogue.table, path.toStdString(), fileSystem);
    }
};

// One view bound to a table, in a window beside a line edit that can take the focus.
struct ViewWindow {
    // Owns both child widgets through Qt's parent links, so the two pointers below are not deleted
    // by hand. The table and its source must outlive this object, which the tests ensure by
    // declaring the catalogue first.
    QWidget window;
    QLineEdit* other;
    TDBImage* view;

    ViewWindow(catalogue::TDataSource* source, QSize viewSize) {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        view = new TDBImage(&window);
        view->setFixedSize(viewSize);
        layout->addWidget(other);
        layout->addWidget(view);
        view->setDataSource(source);
        view->setDataField(QStringLiteral("Image"));
        window.show();
    }
};

}  // namespace

class DBImageTest : public QObject {
    Q_OBJECT

private slots:
    // Each test starts as after a user action, so that an error text queued by the test before is
    // shown again.
    void init() {
        QWidget target;
        QTest::keyClick(&target, Qt::Key_Shift);
    }
    void cleanup() { verifyNoErrorEscaped(); }

    void followsTheCurrentRecord() {
        CatalogueFixture catalogue;
        catalogue.fill({{gradientBmp(3, 2), "a", 1}, {{}, "b", 2}, {gradientBmp(5, 4), "c", 3}});
        TDBImage view;
        QVERIFY(view.picture() == nullptr);
        view.setDataSource(&catalogue.source);
        view.setDataField(QStringLiteral("Image"));
        QCOMPARE(shownSize(view), QSize(3, 2));
        catalogue.table.next();
        // A record without image bytes gives an empty picture, not a null one; null is kept for a
        // view with no open field.
        QCOMPARE(shownSize(view), QSize(0, 0));
        catalogue.table.last();
        QCOMPARE(shownSize(view), QSize(5, 4));
        QVERIFY(view.pictureLoaded());
        QVERIFY(!view.pendingChange());

        catalogue.table.insert();
        QCOMPARE(shownSize(view), QSize(0, 0));
        catalogue.image.setBytes(gradientBmp(7, 6));
        QCOMPARE(shownSize(view), QSize(7, 6));
        catalogue.name.setAsString("other field: no reload");
        QCOMPARE(shownSize(view), QSize(7, 6));
        catalogue.table.cancel();
        QCOMPARE(shownSize(view), QSize(5, 4));

        catalogue.table.close();
        QVERIFY(view.picture() == nullptr);
        QVERIFY(view.field() == nullptr);
        // The binding survives the close: reopening starts at the first record and shows it
        // without naming source or field again.
        catalogue.table.open();
        QCOMPARE(shownSize(view), QSize(3, 2));
    }

    void graphicHeader_data() {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QString>("error");
        const std::vector<std::uint8_t> bmp = gradientBmp(3, 2);
        const auto bytes = [](const std::vector<std::uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
        };
        QTest::newRow("plain") << bytes(bmp) << QSize(3, 2) << "";
        QTest::newRow("with header") << bytes(withGraphicHeader(bmp, static_cast<std::uint32_t>(bmp.size())))
                                     << QSize(3, 2) << "";
        QTest::newRow("header length wrong")
            << bytes(withGraphicHeader(bmp, static_cast<std::uint32_t>(bmp.size() + 1))) << QSize(0, 0)
            << "Bitmap image is not valid.";
    }
    void graphicHeader() {
        QFETCH(QByteArray, blob);
        QFETCH(QSize, shown);
        QFETCH(QString, error);
        ModalBoxAnswerer boxes;
        CatalogueFixture catalogue;
        catalogue.fill({{std::vector<std::uint8_t>(blob.begin(), blob.end()), "x", 1}});
        TDBImage view;
        view.setDataSource(&catalogue.source);
        view.setDataField(QStringLiteral("Image"));
        QCOMPARE(shownSize(view), shown);
        // The error box is not shown inside the load but comes through a posted event, so the
        // queue is emptied before the texts are compared. An empty expected text means that no box
        // at all appeared.
        QVERIFY(deliverPostedEvents());
        QCOMPARE(boxes.texts(), error.isEmpty() ? QStringList() : QStringList{error});
    }

    // A picture that cannot be decoded leaves an empty bitmap and reaches the error box once the
    // table's operation is complete: the post still runs its after-post handler.
    void decodingErrorDoesNotCutTheOperationShort() {
        ModalBoxAnswerer boxes;
        CatalogueFixture catalogue;
        catalogue.fill({{gradientBmp(3, 2), "good", 1}, {twoPlanes(), "bad", 2}});
        int saves = 0;
        catalogue.table.afterPost = [&](catalogue::TClientDataSet&) { ++saves; };
        ViewWindow shown(&catalogue.source, QSize(60, 50));

        catalogue.table.next();
        QCOMPARE(shownSize(*shown.view), QSize(0, 0));
        // The failed load must not count as a picture set through the view, since such a change is
        // written to the field at the post.
        QVERIFY(!shown.view->pendingChange());
        QTRY_COMPARE(boxes.texts(), QStringList{QStringLiteral("Bitmap image is not valid.")});

        catalogue.table.edit();
        catalogue.table.post();
        QCOMPARE(saves, 1);
        QCOMPARE(catalogue.table.state(), catalogue::DataSetState::Browse);
        QCOMPARE(catalogue.name.asString(), std::string("bad"));
    }

    // A reload takes the picture that the view holds when the field's bytes are the very bytes it
    // was decoded from or written as (entering edit mode, after the post), and decodes whenever they
    // may differ: other bytes, or a picture that its written bytes would not give back.
    void reloadKeepsThePictureOfTheSameBytes() {
        CatalogueFixture catalogue;
        catalogue.fill({{gradientBmp(5, 4), "a", 1}, {gradientBmp(3, 2), "b", 2}});
        TDBImage view;
        view.setDataSource(&catalogue.source);
        view.setDataField(QStringLiteral("Image"));
        const auto pixels = [&view] { return view.picture()->bitmap().pixelData().data(); };
        const std::uint8_t* shown = pixels();
        catalogue.table.edit();
        QCOMPARE(pixels(), shown);

        // A loaded picture: the field takes its written image from its own store, and the post
        // shows on the same bitmap.
        const picture::Bitmap loaded = picture::decodeBitmap(gradientBmp(7, 6));
        view.setPicture(picture::Picture(loaded));
        shown = pixels();
        catalogue.table.post();
        QCOMPARE(shownSize(view), QSize(7, 6));
        QCOMPARE(pixels(), shown);
        const std::span<const std::uint8_t> stored = catalogue.image.bytes();
        QCOMPARE(stored.data() + stored.size(), shown + loaded.pixelData().size());
        QVERIFY(std::ranges::equal(stored, picture::writeBitmap(loaded)));

        catalogue.table.next();
        QCOMPARE(shownSize(view), QSize(3, 2));
        catalogue.table.prior();
        QCOMPARE(shownSize(view), QSize(7, 6));
        // Decoded again from the stored bytes, which are the writer's own: it takes its rows from them.
        QCOMPARE(pixels(), stored.data() + (stored.size() - loaded.pixelData().size()));

        // Above 8 bits per pixel the writer keeps 255 of 256 palette entries: decoded after the post.
        catalogue.table.edit();
        view.setPicture(picture::Picture(picture::Bitmap(2, 2, 24, std::vector<std::uint32_t>(256, 0x123456))));
        catalogue.table.post();
        QCOMPARE(view.picture()->bitmap().palette().size(), std::size_t{255});
        QVERIFY(!view.pendingChange());
    }

    // Uses a picture that fails to decode, so that a load can be recognised by the error box it
    // brings up.
    void escReloadsTheStoredPicture() {
        ModalBoxAnswerer boxes;
        CatalogueFixture catalogue;
        catalogue.fill({{kTooShort, "bad", 2}});
        ViewWindow shown(&catalogue.source, QSize(60, 50));
        QTRY_COMPARE(boxes.seen.size(), 1);
        shown.view->setFocus();
        catalogue.table.edit();
        QVERIFY(deliverPostedEvents());
        // Entering edit mode leaves the bytes as they were, so no second decode is tried and the
        // count stays at 1.
        QCOMPARE(boxes.seen.size(), 1);
        QTest::keyClick(shown.view, Qt::Key_Escape);
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.last().text, QStringLiteral("Stream read error."));
        // Esc in the view takes back only the picture; the table stays in edit mode.
        QCOMPARE(catalogue.table.state(), catalogue::DataSetState::Edit);
    }

    // Every client pixel: the picture centred (truncating division), clipped, the rest background.
    void drawsCentredUnscaledAndClipped_data() {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<QPoint>("topLeft");  // in client coordinates
        // The client area is the view less 2 pixels on each side, here 96 by 76, and each offset
        // is half the difference: (96 - 10) / 2 = 43 and (76 - 10) / 2 = 33.
        QTest::newRow("smaller") << QSize(10, 10) << QSize(100, 80) << QPoint(43, 33);
        QTest::newRow("odd margins go right and down") << QSize(11, 9) << QSize(100, 80) << QPoint(42, 33);
        QTest::newRow("same size") << QSize(96, 76) << QSize(100, 80) << QPoint(0, 0);
        QTest::newRow("larger") << QSize(200, 150) << QSize(100, 80) << QPoint(-52, -37);
        // The differences are -105 and -75. Integer division rounds towards zero and gives -52 and
        // -37; rounding down would give -53 and -38 and shift the picture by one pixel.
        QTest::newRow("larger by odd amounts") << QSize(201, 151) << QSize(100, 80) << QPoint(-52, -37);
        QTest::newRow("wider, lower") << QSize(300, 10) << QSize(100, 80) << QPoint(-102, 33);
    }
    void drawsCentredUnscaledAndClipped() {
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, viewSize);
        QFETCH(QPoint, topLeft);
        CatalogueFixture catalogue;
        catalogue.fill({{gradientBmp(pictureSize.width(), pictureSize.height()), "x", 1}});
        ViewWindow shown(&catalogue.source, viewSize);
        // Keeps the focus off the view, because a focused view draws a frame over the outermost
        // client pixels.
        shown.other->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        TDBImage& view = *shown.view;
        const QRect client = view.clientRect();
        QCOMPARE(client, QRect(2, 2, viewSize.width() - 4, viewSize.height() - 4));
        QCOMPARE(view.pictureRect(), QRect(client.topLeft() + topLeft, pictureSize));

        const QImage image = view.grab().toImage();
        const QRgb background = view.palette().color(QPalette::Base).rgb();
        for (int y = 0; y < client.height(); ++y) {
            for (int x = 0; x < client.width(); ++x) {
                const QPoint inPicture = QPoint(x, y) - topLeft;
                const bool inside = QRect(QPoint(0, 0), pictureSize).contains(inPicture);
                const QRgb expected =
                    inside ? (0xFF000000u | coordinateColour(inPicture.x(), inPicture.y())) : background;
                if (image.pixel(client.topLeft() + QPoint(x, y)) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(client.topLeft() + QPoint(x, y)), 8, 16)
                                         .arg(expected, 8, 16)));
            }
        }
    }

    void closedTableShowsOnlyBackground() {
        CatalogueFixture catalogue;
        catalogue.fill({{gradientBmp(10, 10), "x", 1}});
        catalogue.table.close();
        ViewWindow shown(&catalogue.source, QSize(40, 30));
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        shown.other->setFocus();
        const QImage image = shown.view->grab().toImage();
        const QRgb background = shown.view->palette().color(QPalette::Base).rgb();
        const QRect client = shown.view->clientRect();
        for (int y = client.top(); y <= client.bottom(); ++y)
            for (int x = client.left(); x <= client.right(); ++x) QCOMPARE(image.pixel(x, y), background);
    }

    void focusFrameOnlyWhileFocused() {
        CatalogueFixture catalogue;
        // The picture is larger than the 46 by 36 client area and covers it, so the edge pixels
        // show either picture or frame and never plain background.
        catalogue.fill({{gradientBmp(200, 200), "x", 1}});
        ViewWindow shown(&catalogue.source, QSize(50, 40));
        QVERIFY(QTest::qWaitForWindowActive(&shown.window));
        TDBImage& view = *shown.view;
        const QRect client = view.clientRect();
        const QRgb frame = view.palette().color(QPalette::WindowText).rgb();
        const auto edgePixels = [&] {
            const QImage image = view.grab().toImage();
            return QList<QRgb>{image.pixel(client.topLeft()), image.pixel(client.topRight()),
                               image.pixel(client.bottomLeft()), image.pixel(client.bottomRight()),
                               image.pixel(client.center().x(), client.top())};
        };
        // One pixel in from the corner, taken before the view is clicked: it must look the same
        // afterwards, which shows that the frame is one pixel wide.
        const QRgb inner = view.grab().toImage().pixel(client.topLeft() + QPoint(1, 1));

        QTest::mouseClick(&view, Qt::LeftButton);
        QTRY_VERIFY(view.hasFocus());
        QCOMPARE(edgePixels(), QList<QRgb>(5, frame));
        QCOMPARE(view.grab().toImage().pixel(client.topLeft() + QPoint(1, 1)), inner);

        QTest::keyClick(&view, Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(shown.other->hasFocus());
        QVERIFY(!edgePixels().contains(frame));
    }

    // A large picture of the held file larger than the view: shown as its decode shows it, its
    // headers and, of the rows shown, the pixels shown read, nothing else; read whole when asked for.
    void heldPictureReadsOnlyWhatItShows() {
        HeldPicture held(1200, 900);
        const std::uint64_t before = held.fileSystem.bytesRead;
        ViewWindow shown(&held.catalogue.source, QSize(300, 200));
        shown.other->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        TDBImage& view = *shown.view;
        QCOMPARE(view.pictureSize(), QSize(1200, 900));
        QVERIFY(view.readInPieces());
        const QRect client = view.clientRect();
        const QPoint topLeft((client.width() - 1200) / 2, (client.height() - 900) / 2);
        QCOMPARE(view.pictureRect(), QRect(client.topLeft() + topLeft, QSize(1200, 900)));

        const QImage image = view.grab().toImage();
        const std::uint64_t read = held.fileSystem.bytesRead - before;
        const std::uint64_t shownBytes = std::uint64_t{3} * client.width() * client.height();
        QVERIFY2(read >= shownBytes && read <= shownBytes + 3 * 4096, qPrintable(QString::number(read)));
        for (int y = 0; y < client.height(); ++y) {
            for (int x = 0; x < client.width(); ++x) {
                const QPoint inPicture = QPoint(x, y) - topLeft;
                const QRgb expected = 0xFF000000u | coordinateColour(inPicture.x(), inPicture.y());
                if (image.pixel(client.topLeft() + QPoint(x, y)) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
        view.grab();
        QCOMPARE(held.fileSystem.bytesRead - before, read);

        const picture::Bitmap decoded = picture::decodeBitmap(held.bytes);
        const std::span<const std::uint8_t> whole = view.picture()->bitmap().pixelData();
        QVERIFY(std::ranges::equal(whole, decoded.pixelData()));
        QVERIFY(!view.readInPieces());
        QVERIFY(!view.pendingChange());
    }

    // A large picture of the held file whose headers the decoder refuses fails as its whole decode
    // fails, as its record becomes current.
    void heldPictureRefusedAsItsDecodeRefusesIt() {
        ModalBoxAnswerer boxes;
        std::vector<std::uint8_t> bytes = gradientBmp(1200, 900);
        bytes[26] = 2;  // two planes
        HeldPicture held(std::move(bytes));
        TDBImage view;
        view.setDataSource(&held.catalogue.source);
        view.setDataField(QStringLiteral("Image"));
        QTRY_COMPARE(boxes.texts(), QStringList{QStringLiteral("Bitmap image is not valid.")});
        QCOMPARE(shownSize(view), QSize(0, 0));
        QVERIFY(!view.readInPieces());
    }

    // The held file written in place by another program before the picture is painted: one box says
    // so, the picture's place shows the background, and nothing more is read or said on repaints.
    void heldFileChangedBeforeThePaint() {
        ModalBoxAnswerer boxes;
        HeldPicture held(1200, 900);
        QWidget window;
        auto* view = new TDBImage(&window);
        view->setFixedSize(300, 200);
        view->setDataSource(&held.catalogue.source);
        view->setDataField(QStringLiteral("Image"));
        QCOMPARE(view->pictureSize(), QSize(1200, 900));
        QFile file(held.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(file.size() / 2));
        QVERIFY(file.write(QByteArray(64, '\x5A')) == 64);
        file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(2),
                         QFileDevice::FileModificationTime);
        file.close();

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = view->grab().toImage();
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().first().startsWith(
                     QStringLiteral("The catalogue %1 was changed by another program").arg(held.path)),
                 qPrintable(boxes.texts().first()));
        const QRgb background = view->palette().color(QPalette::Base).rgb();
        const QRect client = view->clientRect();
        for (int y = client.top() + 1; y < client.bottom(); ++y)
            for (int x = client.left() + 1; x < client.right(); ++x) QCOMPARE(image.pixel(x, y), background);
        const std::uint64_t read = held.fileSystem.bytesRead;
        view->update();
        view->grab();
        QVERIFY(deliverPostedEvents());
        QCOMPARE(boxes.texts().size(), 1);
        QCOMPARE(held.fileSystem.bytesRead, read);
    }
};

int main(int argc, char** argv) {
    // The application object has to exist before any widget. qExec returns the number of failed
    // tests, so the exit code is zero only when all pass.
    controls::TApplication application(argc, argv);
    DBImageTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "dbimage_test.moc"
