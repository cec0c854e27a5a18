// The picture view in the main window, driven with real keys and clicks: when its picture reaches
// the Image field and when it does not, the clipboard commands and their keys, the write-back when
// the focus leaves the view, and what happens when the table cannot be edited.

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include <cstring>
#include <optional>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "PaletteBitmap.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "controls/TApplication.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

using catalogue::DataSetState;
using controls::TDBNavigator;

namespace {

// The clipboard format in which our windows exchange the bitmap writer's exact bytes.
const QString kOwnBitmapFormat = QStringLiteral("application/x-vimbrola-bmp");

using Bytes = std::vector<std::uint8_t>;

std::uint32_t gradient(int x, int y) {
    return static_cast<std::uint32_t>(x * 6) << 16 | static_cast<std::uint32_t>(y * 8) << 8 | 0x40;
}

const Bytes kStoredPicture = makeBmp(40, 30, gradient);

// An 8-bit picture with a palette of its own, as the writer writes it.
// `bmp` with a version 5 header: the header of version 3, then 84 bytes of masks, colour space and
// profile that mean nothing for its uncompressed pixels. The bitmap writer writes a version 3 header.
Bytes withVersion5Header(Bytes bmp) {
    constexpr std::size_t kFileHeader = 14;
    constexpr std::uint32_t kGrowth = 124 - 40;
    const auto add = [&bmp](std::size_t at, std::uint32_t value) {
        std::uint32_t field = 0;
        for (int i = 3; i >= 0; --i) field = field << 8 | bmp[at + i];
        field += value;
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(field >> (8 * i));
    };
    add(2, kGrowth);            // the file's length
    add(10, kGrowth);           // where the pixels start
    add(kFileHeader, kGrowth);  // the header's length
    bmp.insert(bmp.begin() + kFileHeader + 40, kGrowth, 0);
    return bmp;
}

// `bmp` behind a graphic header, which the view skips and the writer does not write.
Bytes withGraphicHeader(const Bytes& bmp) {
    const auto length = static_cast<std::uint32_t>(bmp.size());
    Bytes result = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) result.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    result.insert(result.end(), bmp.begin(), bmp.end());
    return result;
}

Bytes palettePicture() {
    picture::Bitmap bitmap(6, 4, 8, {0x112233, 0x445566, 0x778899, 0xAABBCC});
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) bitmap.mutableRow(y)[x] = static_cast<std::uint8_t>((x + y) % 4);
    return picture::writeBitmap(bitmap);
}

// The initial packet with an Image column whose values carry a 1-byte length: it holds at most
// 255 bytes, so that writing a larger picture into it fails.
Bytes narrowImagePacket() {
    Bytes packet = catalogue::TClientDataSet::initialPacket();
    packet.at(30) = 1;
    return packet;
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An image of `width` x `height` with a pattern in every channel; translucent when `alpha`.
QImage patternImage(int width, int height, bool alpha) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 20, y * 30, (x + y) * 10, alpha ? 255 - x * 10 - y : 255));
    return image;
}

// Puts data on the clipboard as another program would: image bytes under MIME types, in order.
void offerOnClipboard(const QList<std::pair<QString, QByteArray>>& offers) {
    auto* data = new QMimeData;
    for (const auto& [mimeType, bytes] : offers) data->setData(mimeType, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

void offerOnClipboard(const QString& mimeType, const QByteArray& bytes) { offerOnClipboard({{mimeType, bytes}}); }

QByteArray byteArrayOf(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QImage imageOf(const picture::Bitmap& bitmap) {
    QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) image.setPixel(x, y, bitmap.pixelArgb32(x, y));
    return image;
}

QByteArray clipboardBytes(const QString& mimeType) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr ? data->data(mimeType) : QByteArray();
}

Bytes bytesOf(const QByteArray& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// A PNG of `width` x `height` whose header is complete and whose pixel data is not: enough for a
// reader to learn its size.
QByteArray pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    const auto crc32 = [](const QByteArray& bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (char c : bytes) {
            crc ^= static_cast<std::uint8_t>(c);
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        return ~crc;
    };
    const auto big32 = [](std::uint32_t v) {
        const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const char* type, const QByteArray& content) {
        const QByteArray typed = QByteArray(type) + content;
        return big32(static_cast<std::uint32_t>(content.size())) + typed + big32(crc32(typed));
    };
    QByteArray header = big32(width) + big32(height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8 bits per channel, RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(16, 'x')) +
           chunk("IEND", {});
}

// A BMP file header and info header declaring `width` x `height` at 24 bits, without pixels.
QByteArray bmpHeaderOnly(int width, int height) {
    Bytes bytes = makeBmp(1, 1);
    const auto put32 = [&](std::size_t at, std::int32_t value) { std::memcpy(&bytes[at], &value, 4); };
    put32(18, width);
    put32(22, height);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A picture that the view reads piece by piece from the held file.
const Bytes& largePicture() {
    static const Bytes picture = makeBmp(1100, 700, gradient);
    return picture;
}

// The window on a catalogue of its own, by default three records: a 24-bit picture, no picture, an
// 8-bit picture with its palette. Boxes are answered throughout.
struct Window : WindowFixture {
    enum class Catalogue { ThreeRecords, RewritableBlobs, NarrowImageColumn, LargePicture, Empty, None };

    explicit Window(Catalogue catalogue = Catalogue::ThreeRecords) {
        if (catalogue == Catalogue::ThreeRecords) {
            writeRecords({{kStoredPicture, "/pictures/one.bmp", 1},
                          {{}, "/pictures/none.bmp", 2},
                          {palettePicture(), "/pictures/palette.bmp", 3}});
        } else if (catalogue == Catalogue::RewritableBlobs) {
            writeRecords({{withVersion5Header(kStoredPicture), "/pictures/v5.bmp", 1},
                          {withGraphicHeader(kStoredPicture), "/pictures/graphic.bmp", 2}});
        } else if (catalogue == Catalogue::LargePicture) {
            writeRecords({{largePicture(), "/pictures/large.bmp", 1}});
        } else if (catalogue == Catalogue::Empty) {
            writeEmptyFile();
        } else if (catalogue == Catalogue::NarrowImageColumn) {
            writeRecords({{makeBmp(2, 2), "/pictures/small.bmp", 1}}, narrowImagePacket());
        }
        show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    controls::TDBImage& view() { return *form->DBImage1; }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(form->DBImage1, key, modifiers); }

    QSize shown() {
        const picture::Picture* picture = view().picture();
        return picture == nullptr ? QSize(-1, -1) : QSize(picture->bitmap().width(), picture->bitmap().height());
    }
};

bool samePixels(const QImage& image, const picture::Bitmap& bitmap) {
    if (image.size() != QSize(bitmap.width(), bitmap.height())) return false;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if ((image.pixel(x, y) | 0xFF000000u) != bitmap.pixelArgb32(x, y)) return false;
    return true;
}

}  // namespace

class PictureViewTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QGuiApplication::clipboard()->clear(); }
    void cleanup() { verifyNoErrorEscaped(); }

    // An untouched picture is never written: an empty Image field stays without a value, and a new
    // record posted without a picture stores none.
    void untouchedPictureIsNotWritten() {
        Window window;
        window.click(TDBNavigator::nbNext);
        window.click(TDBNavigator::nbEdit);
        QCOMPARE(window.table().state(), DataSetState::Edit);
        QCOMPARE(window.shown(), QSize(0, 0));
        window.click(TDBNavigator::nbPost);
        window.click(TDBNavigator::nbInsert);
        QCOMPARE(window.shown(), QSize(0, 0));
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.boxes.texts(), QStringList());

        const std::vector<StoredRecord> stored = window.stored();
        QCOMPARE(stored.size(), std::size_t{4});
        QCOMPARE(stored[0].image, std::optional<Bytes>(kStoredPicture));
        QCOMPARE(stored[1].name, std::string());  // the new record, before the second
        QVERIFY(!stored[1].image);
        QCOMPARE(stored[2].name, std::string("/pictures/none.bmp"));
        QVERIFY(!stored[2].image);
    }

    // Blobs that the bitmap writer would write otherwise (a version 5 header, a graphic header) stay
    // as they are through an edit, a focus that leaves the view, and a post that change nothing.
    void untouchedBlobsTheWriterWouldRewriteStayAsTheyAre() {
        Window window(Window::Catalogue::RewritableBlobs);
        for (int record = 0; record < 2; ++record) {
            if (record == 1) window.click(TDBNavigator::nbNext);
            QCOMPARE(window.shown(), QSize(40, 30));
            window.click(TDBNavigator::nbEdit);
            window.view().setFocus();
            QTRY_VERIFY(window.view().hasFocus());
            window.form->DBGrid1->setFocus();
            QTRY_VERIFY(window.form->DBGrid1->hasFocus());
            window.click(TDBNavigator::nbPost);
        }
        QCOMPARE(window.boxes.texts(), QStringList());
        const std::vector<StoredRecord> stored = window.stored();
        QCOMPARE(stored.size(), std::size_t{2});
        QCOMPARE(stored[0].image, std::optional<Bytes>(withVersion5Header(kStoredPicture)));
        QCOMPARE(stored[1].image, std::optional<Bytes>(withGraphicHeader(kStoredPicture)));
    }

    void cutInBrowseMode_data() {
        QTest::addColumn<bool>("post");
        QTest::newRow("then Post clears the field") << true;
        QTest::newRow("then Cancel restores the picture") << false;
    }
    void cutInBrowseMode() {
        QFETCH(bool, post);
        Window window;
        offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(3, 3, false)));
        window.press(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(window.table().state(), DataSetState::Edit);
        QVERIFY(window.view().picture() == nullptr);
        QVERIFY(window.view().pendingChange());
        const picture::Bitmap stored = picture::decodeBitmap(kStoredPicture);
        QCOMPARE(bytesOf(clipboardBytes(kOwnBitmapFormat)), picture::writeBitmap(stored));
        QVERIFY(samePixels(qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData()), stored));

        window.click(post ? TDBNavigator::nbPost : TDBNavigator::nbCancel);
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.shown(), post ? QSize(0, 0) : QSize(40, 30));
        QCOMPARE(window.stored()[0].image, post ? std::nullopt : std::optional<Bytes>(kStoredPicture));
        QCOMPARE(window.boxes.texts(), QStringList());
    }

    void escAfterPasteShowsTheStoredPictureAndStaysInEditMode() {
        Window window;
        window.click(TDBNavigator::nbEdit);
        offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(5, 4, false)));
        window.press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.shown(), QSize(5, 4));
        QVERIFY(window.view().pendingChange());
        window.press(Qt::Key_Escape);
        QCOMPARE(window.shown(), QSize(40, 30));
        QVERIFY(!window.view().pendingChange());
        QCOMPARE(window.table().state(), DataSetState::Edit);
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.stored()[0].image, std::optional<Bytes>(kStoredPicture));
    }

    // A PNG that another program put on the clipboard is stored as the bitmap writer's output of a
    // bitmap of the depth that keeps it: 24 bits, or 32 bits with its alpha.
    void pasteOfAnotherProgramsImage_data() {
        QTest::addColumn<bool>("alpha");
        QTest::newRow("opaque: 24 bits") << false;
        QTest::newRow("translucent: 32 bits") << true;
    }
    void pasteOfAnotherProgramsImage() {
        QFETCH(bool, alpha);
        Window window;
        const QImage image = patternImage(7, 5, alpha);
        offerOnClipboard(QStringLiteral("image/png"), pngOf(image));
        window.press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.table().state(), DataSetState::Edit);
        window.click(TDBNavigator::nbPost);

        picture::Bitmap expected(7, 5, alpha ? 32 : 24);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                const QRgb pixel = image.pixel(x, y);
                std::uint8_t* dest = expected.mutableRow(y) + (alpha ? 4 : 3) * x;
                dest[0] = static_cast<std::uint8_t>(qBlue(pixel));
                dest[1] = static_cast<std::uint8_t>(qGreen(pixel));
                dest[2] = static_cast<std::uint8_t>(qRed(pixel));
                if (alpha) dest[3] = static_cast<std::uint8_t>(qAlpha(pixel));
            }
        }
        QCOMPARE(window.stored()[0].image, std::optional<Bytes>(picture::writeBitmap(expected)));
        QCOMPARE(window.shown(), QSize(7, 5));
    }

    // On an empty catalogue the paste inserts a record, which then holds the picture.
    void pasteIntoAnEmptyCatalogueInsertsARecord() {
        Window window(Window::Catalogue::Empty);
        offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(6, 2, false)));
        window.press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.table().state(), DataSetState::Insert);
        window.click(TDBNavigator::nbPost);
        const std::vector<StoredRecord> stored = window.stored();
        QCOMPARE(stored.size(), std::size_t{1});
        QVERIFY(stored[0].image);
        QCOMPARE(picture::decodeBitmap(*stored[0].image).width(), 6);
    }

    // A picture changed in browse mode (as a failed file load leaves it) is discarded when the
    // table enters edit mode, and never written.
    void changeInBrowseModeIsDiscardedByEdit() {
        Window window;
        window.view().setPicture(picture::Picture(picture::decodeBitmap(makeBmp(9, 9))));
        QVERIFY(window.view().pendingChange());
        window.click(TDBNavigator::nbEdit);
        QVERIFY(!window.view().pendingChange());
        QCOMPARE(window.shown(), QSize(40, 30));
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.stored()[0].image, std::optional<Bytes>(kStoredPicture));
    }

    // Copy in browse mode leaves the mode alone; pasting our own format into another record stores
    // the same bytes, palette and depth included.
    void copyBetweenRecordsKeepsTheExactBitmap() {
        Window window;
        window.click(TDBNavigator::nbLast);
        window.press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QVERIFY(!window.table().modified());
        const picture::Bitmap palette = picture::decodeBitmap(palettePicture());
        QVERIFY(samePixels(qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData()), palette));

        window.click(TDBNavigator::nbFirst);
        window.press(Qt::Key_V, Qt::ControlModifier);
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.stored()[0].image, std::optional<Bytes>(palettePicture()));
    }

    // A large picture of the held file, shown from the rows it shows, is read whole for Copy and for
    // Cut: the clipboard has all of it.
    void copyAndCutOfAPictureReadInPieces() {
        Window window(Window::Catalogue::LargePicture);
        QVERIFY(window.view().readInPieces());
        const Bytes whole = picture::writeBitmap(picture::decodeBitmap(largePicture()));
        window.press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(bytesOf(clipboardBytes(kOwnBitmapFormat)), whole);
        QCOMPARE(window.table().state(), DataSetState::Browse);

        QGuiApplication::clipboard()->clear();
        window.press(Qt::Key_Escape);
        QVERIFY(window.view().readInPieces());
        window.press(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(window.table().state(), DataSetState::Edit);
        QVERIFY(window.view().picture() == nullptr);
        QCOMPARE(bytesOf(clipboardBytes(kOwnBitmapFormat)), whole);
    }

    // An icon is shown but never stored: Post clears the field. Copy offers it as an image and as
    // its ICO bytes, not in our bitmap format.
    void iconIsCopiedButNeverStored() {
        Window window;
        window.click(TDBNavigator::nbEdit);
        QByteArray ico;
        QBuffer buffer(&ico);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(patternImage(16, 16, false).save(&buffer, "ICO"));
        window.view().setPicture(picture::Picture::fromFileBytes(picture::PictureKind::Icon, bytesOf(ico)));
        window.press(Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(data->data(QStringLiteral("image/vnd.microsoft.icon")), ico);
        QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), QSize(16, 16));
        QVERIFY(!data->hasFormat(kOwnBitmapFormat));
        window.click(TDBNavigator::nbPost);
        QVERIFY(!window.stored()[0].image);
    }

    // Every key of the three commands, and keys that must do nothing. The clipboard holds a 3 x 3
    // image; the view shows the stored 40 x 30 picture in browse mode.
    void keys_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("command");
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        QTest::newRow("Ctrl+C") << Qt::Key_C << ctrl << "copy";
        QTest::newRow("Ctrl+Insert") << Qt::Key_Insert << ctrl << "copy";
        QTest::newRow("Ctrl+X") << Qt::Key_X << ctrl << "cut";
        QTest::newRow("Shift+Delete") << Qt::Key_Delete << shift << "cut";
        QTest::newRow("Ctrl+Shift+Delete") << Qt::Key_Delete << (ctrl | shift) << "cut";
        QTest::newRow("Ctrl+V") << Qt::Key_V << ctrl << "paste";
        QTest::newRow("Shift+Insert") << Qt::Key_Insert << shift << "paste";
        QTest::newRow("Ctrl+Shift+Insert") << Qt::Key_Insert << (ctrl | shift) << "paste";
        QTest::newRow("Delete") << Qt::Key_Delete << none << "nothing";
        QTest::newRow("Enter") << Qt::Key_Return << none << "nothing";
        QTest::newRow("keypad Enter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << "nothing";
        QTest::newRow("Insert") << Qt::Key_Insert << none << "nothing";
        QTest::newRow("C") << Qt::Key_C << none << "nothing";
        QTest::newRow("Alt+Ctrl+V") << Qt::Key_V << (ctrl | Qt::AltModifier) << "nothing";
    }
    void keys() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, command);
        Window window;
        offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(3, 3, false)));
        window.press(key, modifiers);
        const bool copied = QGuiApplication::clipboard()->mimeData()->hasFormat(kOwnBitmapFormat);
        QCOMPARE(copied, command == "copy" || command == "cut");
        const bool edits = command == "cut" || command == "paste";
        QCOMPARE(window.table().state(), edits ? DataSetState::Edit : DataSetState::Browse);
        const QSize shown = command == "cut" ? QSize(-1, -1) : command == "paste" ? QSize(3, 3) : QSize(40, 30);
        QCOMPARE(window.shown(), shown);
        QCOMPARE(window.view().pendingChange(), edits);
    }

    void doubleClickChangesNothing() {
        Window window;
        window.click(TDBNavigator::nbEdit);
        QTest::mouseDClick(&window.view(), Qt::LeftButton);
        QCOMPARE(window.shown(), QSize(40, 30));
        QVERIFY(!window.view().pendingChange());
        QVERIFY(!window.table().modified());
    }

    // Leaving the view in edit mode writes the pasted picture into the field at once; the record is
    // then modified, so moving to another record posts it.
    void focusLeavingTheViewWritesBack() {
        Window window;
        window.click(TDBNavigator::nbEdit);
        QTest::mouseClick(&window.view(), Qt::LeftButton);
        QTRY_VERIFY(window.view().hasFocus());
        offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(4, 4, false)));
        window.press(Qt::Key_V, Qt::ControlModifier);
        // The field change of the write-back itself does not reload: the pasted bitmap stays.
        const std::uint8_t* pixels = window.view().picture()->bitmap().pixelData().data();
        window.press(Qt::Key_Tab);
        QTRY_VERIFY(!window.view().hasFocus());
        QVERIFY(!window.view().pendingChange());
        QCOMPARE(window.view().picture()->bitmap().pixelData().data(), pixels);
        QCOMPARE(window.table().state(), DataSetState::Edit);
        QVERIFY(window.table().modified());
        const picture::Bitmap written = picture::decodeBitmap(window.form->ClientDataSet1Image.bytes());
        QCOMPARE(QSize(written.width(), written.height()), QSize(4, 4));

        window.click(TDBNavigator::nbNext);
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(picture::decodeBitmap(*window.stored()[0].image).width(), 4);
    }

    // A write-back that fails as the focus leaves: the focus returns to the view, the error is
    // shown, and the change stays pending.
    void failedWriteBackKeepsTheFocusAndTheChange() {
        Window window(Window::Catalogue::NarrowImageColumn);
        window.click(TDBNavigator::nbEdit);
        QTest::mouseClick(&window.view(), Qt::LeftButton);
        QTRY_VERIFY(window.view().hasFocus());
        offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(20, 20, false)));
        window.press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.shown(), QSize(20, 20));
        window.press(Qt::Key_Tab);
        QTRY_COMPARE(window.boxes.seen.size(), 1);
        const QString& error = window.boxes.seen[0].text;
        QVERIFY2(error.startsWith(QStringLiteral("A value of 1254 bytes does not fit column 'Image'")),
                 qPrintable(error));
        QTRY_VERIFY(window.view().hasFocus());
        QVERIFY(window.view().pendingChange());
        QCOMPARE(window.shown(), QSize(20, 20));
        QCOMPARE(window.table().state(), DataSetState::Edit);
        QCOMPARE(picture::decodeBitmap(window.form->ClientDataSet1Image.bytes()).width(), 2);
    }

    // Cut and Paste need a binding that can enter editing; otherwise they do nothing, quietly.
    void cutAndPasteNeedABindingThatCanEdit_data() {
        QTest::addColumn<QString>("condition");
        QTest::newRow("table closed") << "closed";
        QTest::newRow("automatic edit off") << "no auto edit";
        QTest::newRow("table read-only") << "read-only";
        QTest::newRow("no image on the clipboard") << "text";
    }
    void cutAndPasteNeedABindingThatCanEdit() {
        QFETCH(QString, condition);
        Window window(condition == "closed" ? Window::Catalogue::None : Window::Catalogue::ThreeRecords);
        if (condition == "closed") {
            QTRY_COMPARE(window.boxes.seen.size(), 1);  // the missing catalogue
            window.boxes.seen.clear();
        }
        if (condition == "no auto edit") window.form->DataSource1.setAutoEdit(false);
        if (condition == "read-only") window.table().setReadOnly(true);
        const DataSetState state = window.table().state();
        const QSize shown = window.shown();
        if (condition == "text") {
            QGuiApplication::clipboard()->setText(QStringLiteral("not a picture"));
        } else {
            offerOnClipboard(QStringLiteral("image/png"), pngOf(patternImage(3, 3, false)));
        }
        // Copy between the two pastes, so that the second one finds our own format where Copy works.
        const QList<Qt::Key> keys = condition == "text" ? QList<Qt::Key>{Qt::Key_V}
                                                        : QList<Qt::Key>{Qt::Key_V, Qt::Key_X, Qt::Key_C, Qt::Key_V};
        for (Qt::Key key : keys) {
            window.press(key, Qt::ControlModifier);
            QCOMPARE(window.table().state(), state);
            QCOMPARE(window.shown(), shown);
            QVERIFY(!window.view().pendingChange());
        }
        QCOMPARE(window.boxes.texts(), QStringList());
        if (condition != "text") {
            // Copy alone worked where there was a picture.
            QCOMPARE(QGuiApplication::clipboard()->mimeData()->hasFormat(kOwnBitmapFormat), condition != "closed");
        }
    }

    // Another program's BMP is read by our decoder, its depth and palette kept, before any other
    // format; one that the decoder refuses leaves the paste to the others.
    void pasteOfAnotherProgramsBmp_data() {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<int>("bitsPerPixel");
        QTest::newRow("image/bmp alone") << QStringList{"image/bmp"} << 4;
        QTest::newRow("after a PNG") << QStringList{"image/png", "image/bmp"} << 4;
        QTest::newRow("as image/x-MS-bmp") << QStringList{"image/x-MS-bmp"} << 4;
        QTest::newRow("refused, then a PNG") << QStringList{"image/bmp with two planes", "image/png"} << 24;
    }
    void pasteOfAnotherProgramsBmp() {
        QFETCH(QStringList, offered);
        QFETCH(int, bitsPerPixel);
        Window window;
        const Bytes bmp = fourBitBmp();
        Bytes twoPlanes = bmp;
        twoPlanes[26] = 2;
        QList<std::pair<QString, QByteArray>> offers;
        for (const QString& name : offered) {
            if (name == u"image/png")
                offers.append({name, pngOf(imageOf(picture::decodeBitmap(bmp)))});
            else if (name.endsWith(u"two planes"))
                offers.append({QStringLiteral("image/bmp"), byteArrayOf(twoPlanes)});
            else
                offers.append({name, byteArrayOf(bmp)});
        }
        offerOnClipboard(offers);
        window.press(Qt::Key_V, Qt::ControlModifier);
        window.click(TDBNavigator::nbPost);
        QCOMPARE(window.boxes.texts(), QStringList());
        const std::optional<Bytes> stored = window.stored()[0].image;
        QVERIFY(stored.has_value());
        const picture::Bitmap pasted = picture::decodeBitmap(*stored);
        QCOMPARE(pasted.bitsPerPixel(), bitsPerPixel);
        if (bitsPerPixel == 4) QCOMPARE(*stored, bmp);
        QVERIFY(samePixels(imageOf(pasted), picture::decodeBitmap(bmp)));
    }

    void pasteOfABmpThatNothingReads() {
        Window window;
        Bytes twoPlanes = fourBitBmp();
        twoPlanes[26] = 2;
        offerOnClipboard(QStringLiteral("image/bmp"), byteArrayOf(twoPlanes));
        window.press(Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(window.boxes.texts(), QStringList{QStringLiteral("Bitmap image is not valid.")});
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.shown(), QSize(40, 30));
    }

    // A clipboard image beyond the pixel-store limit fails with the picture library's message
    // before anything changes.
    void hugeClipboardImage_data() {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("PNG of another program") << "image/png" << pngHeaderOnly(20000, 20000);
        QTest::newRow("our own format") << kOwnBitmapFormat << bmpHeaderOnly(20000, 20000);
        QTest::newRow("BMP of another program") << "image/bmp" << bmpHeaderOnly(20000, 20000);
    }
    void hugeClipboardImage() {
        QFETCH(QString, mimeType);
        QFETCH(QByteArray, bytes);
        Window window;
        offerOnClipboard(mimeType, bytes);
        window.press(Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(window.boxes.texts(),
                     QStringList{QStringLiteral("Bitmap image is too large: 20000 x 20000 at 24 bits per pixel needs "
                                                "1200000000 bytes, at most 1073741824 are allowed.")});
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.shown(), QSize(40, 30));
        QVERIFY(!window.view().pendingChange());
        QCOMPARE(window.stored()[0].image, std::optional<Bytes>(kStoredPicture));
    }
};

int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    PictureViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "picture_view_test.moc"
