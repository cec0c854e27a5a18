// The main window's grid with its thumbnails, checked on the pixels that it shows: pictures
// stretched into each Image cell inside a one-pixel frame, every other cell's text one pixel further
// in, and pictures that cannot be drawn reported without a run of boxes.

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "EscapedErrors.h"
#include "PostedEvents.h"
#include "ThumbnailTesting.h"
#include "controls/TApplication.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "picture/BitmapDecoder.h"
#include "picture/Picture.h"

using thumbnails::inner;
using thumbnails::patternBmp;
using thumbnails::patternImage;
using thumbnails::stretched;
using thumbnails::ThumbnailWindow;

namespace {

// The same table in a grid of the same size and fonts without the window's cell handler: what the
// grid alone draws.
class PlainGrid {
public:
    explicit PlainGrid(const TForm1& form) {
        grid_.setFont(form.DBGrid1->font());
        grid_.setTitleFont(form.DBGrid1->titleFont());
        grid_.setReadOnly(true);
        grid_.resize(form.DBGrid1->size());
        grid_.setDataSource(const_cast<catalogue::TDataSource*>(&form.DataSource1));
        grid_.show();
    }
    ~PlainGrid() { grid_.setDataSource(nullptr); }

    controls::TDBGrid& grid() { return grid_; }
    QImage pixels() { return grid_.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

private:
    controls::TDBGrid grid_;
};

bool allOf(const QImage& image, const QRegion& area, QRgb colour) {
    for (const QRect& rect : area)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.pixel(x, y) != colour) return false;
    return true;
}

QRegion frameOf(const QRect& cell) { return QRegion(cell) - QRegion(inner(cell)); }

// The 8-byte graphic header that the picture view skips and the grid does not.
std::vector<std::uint8_t> withGraphicHeader(const std::vector<std::uint8_t>& bmp) {
    std::vector<std::uint8_t> bytes(8 + bmp.size());
    bytes[0] = 1;     // count 1
    bytes[3] = 0x01;  // type 0x0100
    for (int byte = 0; byte < 4; ++byte) bytes[4 + byte] = static_cast<std::uint8_t>(bmp.size() >> (8 * byte));
    std::copy(bmp.begin(), bmp.end(), bytes.begin() + 8);
    return bytes;
}

void dragMouse(QWidget* widget, QPoint from, QPoint to) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(widget, (from + to) / 2);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

}  // namespace

class ThumbnailsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    // A 640 x 480 picture in the window's 64-pixel Image column with 17-pixel rows: all of it,
    // squeezed into 62 x 15, inside a frame in the window colour, or in the highlight colour on the
    // current row while the grid has the focus.
    void squeezesThePictureIntoTheInnerRectangle_data() {
        QTest::addColumn<bool>("gridFocused");
        QTest::addColumn<int>("visibleRow");
        QTest::addColumn<QPalette::ColorRole>("frame");
        QTest::newRow("current row, grid focused") << true << 0 << QPalette::Highlight;
        QTest::newRow("current row, picture view focused") << false << 0 << QPalette::Base;
        QTest::newRow("other row, grid focused") << true << 1 << QPalette::Base;
    }
    void squeezesThePictureIntoTheInnerRectangle() {
        QFETCH(bool, gridFocused);
        QFETCH(int, visibleRow);
        QFETCH(QPalette::ColorRole, frame);
        const std::vector<std::uint8_t> picture = thumbnails::spanBmp(QSize(640, 480), QSize(62, 15));
        ThumbnailWindow window({{picture, "/pictures/big.bmp", 1}, {picture, "/pictures/b.bmp", 2}});
        if (gridFocused) {
            QTest::mouseClick(window.grid().viewport(), Qt::LeftButton, {}, window.cell(1, 0).center());
            QVERIFY(window.grid().hasFocus());
        }
        QCOMPARE(window.table().recNo(), 1);

        const QRect cell = window.cell(0, visibleRow);
        QCOMPARE(inner(cell).size(), QSize(62, 15));
        const QImage pixels = window.pixels();
        VERIFY_SAME_PIXELS(pixels.copy(inner(cell)), patternImage(62, 15));
        QVERIFY(allOf(pixels, frameOf(cell), window.grid().palette().color(frame).rgb()));
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // Without a picture the Image cell is the grid's own: "(Blob)" on the background. Name and Size
    // are written again one pixel lower, Name one pixel to the right and Size one to the left, inside
    // a frame of background. The empty table's one row shows "(Blob)" and nothing else.
    void cellsWithoutPicturesAndTheirText_data() {
        QTest::addColumn<bool>("emptyTable");
        QTest::newRow("record without a picture") << false;
        QTest::newRow("empty table") << true;
    }
    void cellsWithoutPicturesAndTheirText() {
        QFETCH(bool, emptyTable);
        std::vector<CatalogueFixture::Record> records;
        if (!emptyTable) records = {{{}, "/pictures/none.bmp", 1234567}};
        ThumbnailWindow window(records);
        PlainGrid plain(*window.form);
        const QImage pixels = window.pixels();
        const QImage alone = plain.pixels();
        const QRgb background = window.grid().palette().color(QPalette::Base).rgb();

        const QRect image = window.cell(0, 0);
        QCOMPARE(plain.grid().cellRect(0, 0).Left, image.left());
        VERIFY_SAME_PIXELS(pixels.copy(image), alone.copy(image));
        QVERIFY(!allOf(pixels, image, background));  // the text is there

        for (const auto& [dataCol, shift] : {std::pair{1, QPoint(1, 1)}, std::pair{2, QPoint(-1, 1)}}) {
            const QRect cell = window.cell(dataCol, 0);
            QVERIFY(allOf(pixels, frameOf(cell), background));
            VERIFY_SAME_PIXELS(pixels.copy(inner(cell)), alone.copy(inner(cell).translated(-shift)));
            QCOMPARE(allOf(pixels, cell, background), emptyTable);
        }
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // The thumbnails follow the Image column by its field: widened, every thumbnail widens and
    // keeps its height; dragged behind Size, the thumbnails go with it.
    void thumbnailsFollowTheImageColumn() {
        ThumbnailWindow window({{patternBmp(41, 31), "/a.bmp", 1}, {patternBmp(301, 7), "/b.bmp", 2}});
        window.form->resize(700, window.form->height());
        QWidget* viewport = window.grid().viewport();
        const QRect title = window.cell(0, -1);
        const QPoint boundary(title.right() + 1, title.center().y());
        dragMouse(viewport, boundary, boundary + QPoint(30, 0));
        QCOMPARE(window.grid().columns()[0]->width(), 64 + 30);
        const auto expectThumbnails = [&](int dataCol) {
            const QImage pixels = window.pixels();
            const QImage pictures[] = {patternImage(41, 31), patternImage(301, 7)};
            for (int row = 0; row < 2; ++row) {
                const QRect area = inner(window.cell(dataCol, row));
                QCOMPARE(area.size(), QSize(92, 15));
                VERIFY_SAME_PIXELS(pixels.copy(area), stretched(pictures[row], area.size()));
            }
        };
        expectThumbnails(0);

        dragMouse(viewport, window.cell(0, -1).center(), window.cell(2, -1).center());
        QCOMPARE(window.columnOf(window.form->ClientDataSet1Image), 2);
        expectThumbnails(2);
        // Where the pictures were, Name is written now, on the background of each cell.
        PlainGrid plain(*window.form);
        const QImage pixels = window.pixels();
        const QRect name = window.cell(0, 1);
        VERIFY_SAME_PIXELS(pixels.copy(inner(name)), plain.pixels().copy(inner(name).translated(-1, -1)));
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // A record being inserted shows its Image field as the record holds it: a picture in the
    // picture view only once the view has written it into the field, at the post.
    void insertedRecordShowsItsFieldAsItIsNow() {
        ThumbnailWindow window({{patternBmp(21, 21), "/a.bmp", 1}});
        PlainGrid plain(*window.form);
        const auto click = [&](controls::TDBNavigator::NavigateButton button) {
            QTest::mouseClick(window.form->DBNavigator1, Qt::LeftButton, {},
                              window.form->DBNavigator1->buttonRect(button).center());
        };
        click(controls::TDBNavigator::nbInsert);
        QCOMPARE(window.table().state(), catalogue::DataSetState::Insert);
        const QRect cell = window.cell(0, 0);
        VERIFY_SAME_PIXELS(window.pixels().copy(cell), plain.pixels().copy(cell));

        window.form->DBImage1->setPicture(picture::Picture(picture::decodeBitmap(patternBmp(33, 9))));
        QVERIFY(window.form->ClientDataSet1Image.isNull());
        VERIFY_SAME_PIXELS(window.pixels().copy(cell), plain.pixels().copy(cell));

        click(controls::TDBNavigator::nbPost);
        QCOMPARE(window.table().state(), catalogue::DataSetState::Browse);
        QCOMPARE(window.table().recNo(), 1);
        VERIFY_SAME_PIXELS(window.pixels().copy(inner(cell)), stretched(patternImage(33, 9), inner(cell).size()));
        VERIFY_SAME_PIXELS(window.pixels().copy(inner(window.cell(0, 1))),
                           stretched(patternImage(21, 21), inner(cell).size()));
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // A value that cannot be drawn fails the repaint at its cell: the cells after it are not drawn,
    // the screen keeps the last complete repaint, and the error reaches the box once. Repaints that
    // fail alike stay quiet until the grid's data, size or columns change and the user has pressed
    // a key or a mouse button since the last box.
    void undecodableValueFailsTheRepaint_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        const std::vector<std::uint8_t> bmp = patternBmp(8, 8);
        const QByteArray whole(reinterpret_cast<const char*>(bmp.data()), static_cast<qsizetype>(bmp.size()));
        QTest::newRow("1 byte") << QByteArray("B") << "Stream read error.";
        QTest::newRow("13 bytes") << whole.left(13) << "Stream read error.";
        QByteArray notBm = whole;
        notBm[1] = 'A';
        QTest::newRow("BA") << notBm << "Bitmap image is not valid.";
        QByteArray twoPlanes = whole;
        twoPlanes[26] = 2;
        QTest::newRow("refused by the decoder") << twoPlanes << "Bitmap image is not valid.";
    }
    void undecodableValueFailsTheRepaint() {
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        ThumbnailWindow window(
            {{patternBmp(21, 21), "/a.bmp", 1}, {patternBmp(21, 21), "/b.bmp", 2}, {patternBmp(21, 21), "/c.bmp", 3}});
        // Only the grid reads the pictures here: the picture view would report the same values.
        window.form->DBImage1->setDataSource(nullptr);
        controls::TDBGrid& grid = window.grid();
        int calls = 0;
        const controls::TDBGrid::DrawColumnCellEvent handler = grid.OnDrawColumnCell;
        grid.OnDrawColumnCell = [&](controls::TDBGrid& sender, const controls::TRect& rect, int dataCol,
                                    controls::TColumn& column, controls::TGridDrawState state) {
            ++calls;
            handler(sender, rect, dataCol, column, state);
        };
        window.table().next();
        window.table().edit();
        const QImage before = window.pixels();

        window.form->ClientDataSet1Image.setBytes(std::vector<std::uint8_t>(value.begin(), value.end()));
        calls = 0;
        QCOMPARE(window.pixels(), before);
        QCOMPARE(calls, 3 + 1);  // the first row, then the failing cell
        QTRY_COMPARE(window.boxes.texts(), QStringList{message});

        for (int repaint = 0; repaint < 3; ++repaint) grid.viewport()->repaint();
        QVERIFY(deliverPostedEvents());
        QCOMPARE(window.pixels(), before);
        QCOMPARE(window.boxes.seen.size(), 1);

        // A click, then a change of the grid's size: the next repaint reports again.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, window.cell(1, 1).center());
        window.form->resize(window.form->width() + 20, window.form->height());
        QTRY_COMPARE(window.boxes.texts(), (QStringList{message, message}));
        QCOMPARE(window.table().state(), catalogue::DataSetState::Edit);

        // The table keeps the value; once the edit is cancelled, the grid draws everything again.
        QTest::keyClick(&grid, Qt::Key_Escape);
        QCOMPARE(window.table().state(), catalogue::DataSetState::Browse);
        const QRect cell = inner(window.cell(0, 1));
        VERIFY_SAME_PIXELS(window.pixels().copy(cell), stretched(patternImage(21, 21), cell.size()));
        QCOMPARE(window.boxes.seen.size(), 2);
    }

    // The picture view skips a leading graphic header; the grid reads the value from its first byte.
    void graphicHeaderShowsInTheViewAndFailsInTheGrid() {
        ThumbnailWindow window({{withGraphicHeader(patternBmp(41, 31)), "/a.bmp", 1}});
        QTRY_COMPARE(window.boxes.texts(), QStringList{"Bitmap image is not valid."});
        const picture::Picture* shown = window.form->DBImage1->picture();
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->bitmap().width(), 41);
        QCOMPARE(shown->bitmap().height(), 31);
    }
};

int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    ThumbnailsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "thumbnails_test.moc"
