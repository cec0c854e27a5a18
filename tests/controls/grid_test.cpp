/*
 * Drives a data grid with simulated keys, mouse presses and wheel turns, then checks the table's
 * position and state, the grid's geometry and the pixels it painted. Apart from the font metrics
 * test, each test creates a Catalogue and then a GridWindow on its source; the reverse order of
 * destruction lets the window unbind the grid while the table still exists. Errors thrown in
 * posts, cancels or drawing handlers are expected in the error box, and the application's count
 * shows whether they were reported once. Tests with several cases take their rows from the
 * function of the same name ending in _data.
 */
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "PostedEvents.h"
#include "base/Exception.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "catalogue/TDataSource.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"

using catalogue::DataSetState;
using controls::TDBGrid;
using controls::TRect;

// Lets DataSetState be the type of a test data column, which addColumn and QFETCH need. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(catalogue::DataSetState)

namespace {

// The catalogue table as the window sets it up, with records "Record 0", "Record 1", ...
struct Catalogue : CatalogueFixture {
    // records < 0 leaves the table closed.
    explicit Catalogue(int records) : CatalogueFixture(records >= 0) {
        // Zero leaves the table open and empty, a third case beside closed and filled.
        if (records > 0) fillNumbered(records, "Record ");
    }

    // Reads whichever record the table currently gives out. During painting that is the record of
    // the row being drawn, which the drawing tests use to tell rows apart.
    QString currentName() const { return QString::fromStdString(name.asString()); }
};

// One call of the grid's cell drawing handler. nameRead is taken while the handler runs, because
// the record being read changes from row to row.
struct DrawCall {
    QRect rect;
    int dataCol;
    catalogue::TField* field;
    controls::TGridDrawState state;
    QString nameRead;
};

// Right and Bottom lie one past the cell, so plain differences give its size: Left 10 and Right 30
// make a width of 20, and the QRect's own right() is then 29.
QRect asQRect(const TRect& rect) { return QRect(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top); }

QFont pixelFont(int pixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

int textHeight(const QFont& font) { return QFontMetrics(font).height(); }

// A column index standing for the empty space right of the last column.
constexpr int kRightOfColumns = 100;

// A window with the grid and a line edit that can take the focus from it. The grid is sized to
// show five whole data rows.
class GridWindow {
public:
    // The order matters: the font decides the row height from which the grid's height is computed,
    // so it is set first. The window must be active before setFocus(), since a widget in an
    // inactive window does not get the keyboard focus. A test therefore starts with the grid
    // focused and read-only.
    explicit GridWindow(catalogue::TDataSource* source, int width = 700) {
        grid = new TDBGrid(&window);
        grid->setFont(pixelFont(11));
        grid->setReadOnly(true);
        edit = new QLineEdit(&window);
        const int height = heightForRows(5);
        grid->setGeometry(0, 0, width, height);
        edit->setGeometry(0, height, 200, 24);
        window.resize(width, height + 24);
        grid->setDataSource(source);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        grid->setFocus();
    }
    // Unbinds the grid while it and the data source both still exist; the window then deletes the
    // grid as its child.
    ~GridWindow() { grid->setDataSource(nullptr); }

    // Adds the frame on both sides, the title row and each data row with one pixel for its grid
    // line, plus half a spare row that shows only in part, so the number of whole rows does not
    // hang on a single pixel. With a frame width of 1 and both heights 17, five rows give 2 + 18 +
    // 90 + 8 = 118.
    int heightForRows(int rows) const {
        const int frame = 2 * grid->frameWidth();
        return frame + grid->titleRowHeight() + 1 + rows * (grid->rowHeight() + 1) + grid->rowHeight() / 2;
    }
    // Column -1 is the indicator column and row -1 the title row, as in cellRect(); rows count
    // from the top of the view, not of the table. The point is in viewport coordinates.
    QPoint cellCentre(int dataCol, int visibleRow) const {
        return asQRect(grid->cellRect(dataCol, visibleRow)).center();
    }
    void click(int dataCol, int visibleRow) const {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(dataCol, visibleRow));
    }
    // Grabbing runs the paint code, cell drawing handler included, so a call to frame() counts as
    // one repaint. One fixed pixel format makes frames comparable and lets pixels be tested
    // against opaque colours.
    QImage frame() const { return grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget window;
    TDBGrid* grid = nullptr;
    QLineEdit* edit = nullptr;
};

int blackPixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) == qRgb(0, 0, 0)) ++count;
        }
    }
    return count;
}

}  // namespace

// A slot ending in _data is not a test itself but fills the table for the test it is named after,
// which then runs once per row, with cleanup() after each.
class GridTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void metricsFollowTheFonts_data();
    void metricsFollowTheFonts();
    void drawsEveryVisibleDataCell_data();
    void drawsEveryVisibleDataCell();
    void keysMoveThroughRecords_data();
    void keysMoveThroughRecords();
    void keysWhileEditing_data();
    void keysWhileEditing();
    void upAfterInsertMovesBackUnlessAtTheEnd_data();
    void upAfterInsertMovesBackUnlessAtTheEnd();
    void pressSelectsRow_data();
    void pressSelectsRow();
    void cancelsUnmodifiedInsertOnExit_data();
    void cancelsUnmodifiedInsertOnExit();
    void failedCancelOnExitKeepsFocus();
    void failedMoveReachesTheErrorBox_data();
    void failedMoveReachesTheErrorBox();
    void closedTableLook();
    void indicatorShowsMode();
    void highlightsOnlyWithFocus_data();
    void highlightsOnlyWithFocus();
    void failingRepaintKeepsScreenAndReportsOnce();
    void resizesColumnByTitleBoundary();
    void tableChangeDuringADragEndsIt();
    void dragsColumnToNewPlace_data();
    void dragsColumnToNewPlace();
    void verticalScrollBarFollowsAndMoves();
};

void GridTest::cleanup() { verifyNoErrorEscaped(); }

void GridTest::metricsFollowTheFonts_data() {
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("titlePixels");
    QTest::addColumn<bool>("titleBold");
    QTest::addColumn<int>("nameDisplayWidth");

    QTest::newRow("window font") << 11 << 11 << false << 45;
    QTest::newRow("large font") << 20 << 20 << false << 45;
    QTest::newRow("large bold title font") << 11 << 24 << true << 45;
    // A display width of 1 is narrower than the title: the title decides.
    QTest::newRow("title wider than the data") << 11 << 11 << false << 1;
}

void GridTest::metricsFollowTheFonts() {
    QFETCH(int, pixels);
    QFETCH(int, titlePixels);
    QFETCH(bool, titleBold);
    QFETCH(int, nameDisplayWidth);

    Catalogue catalogue(2);
    catalogue.name.setDisplayWidth(nameDisplayWidth);
    TDBGrid grid;
    const QFont font = pixelFont(pixels);
    const QFont title = pixelFont(titlePixels, titleBold);
    grid.setFont(font);
    grid.setTitleFont(title);
    grid.setDataSource(&catalogue.source);

    QCOMPARE(grid.rowHeight(), textHeight(font) + 3 + 1);
    QCOMPARE(grid.titleRowHeight(), textHeight(title) + 4);

    const QFontMetrics data(font);
    const QFontMetrics titles(title);
    // Display widths count characters, and one character is taken to be as wide as the digit 0. If
    // that is 7 pixels, Name with 45 gets 45 * 7 + 4 = 319, and with 1 only 11, less than its
    // title needs.
    const int digit = data.horizontalAdvance(QLatin1Char('0'));
    const std::vector<std::pair<QString, int>> expected = {{"Image", 10}, {"Name", nameDisplayWidth}, {"Size", 25}};
    QCOMPARE(grid.columns().size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& [caption, displayWidth] = expected[index];
        const int width = std::max(displayWidth * digit + 4, titles.horizontalAdvance(caption) + 4);
        QCOMPARE(grid.columns()[index]->title(), caption);
        QCOMPARE(grid.columns()[index]->width(), width);
    }
    // The maximum above holds whichever side wins; this line makes sure that the title really was
    // the wider one in the row meant for it.
    if (nameDisplayWidth == 1) QCOMPARE(grid.columns()[1]->width(), titles.horizontalAdvance("Name") + 4);
}

void GridTest::drawsEveryVisibleDataCell_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("topRecord");
    QTest::addColumn<int>("currentVisibleRow");

    QTest::newRow("closed table") << -1 << true << false << 0 << 0 << -1;
    // An open table without records still has one row, drawn as the current one.
    QTest::newRow("empty table") << 0 << true << false << 1 << 0 << 0;
    QTest::newRow("first records, focused") << 7 << true << false << 5 << 0 << 0;
    QTest::newRow("first records, not focused") << 7 << false << false << 5 << 0 << 0;
    // Seven records in five rows: after the move to the end the top row holds record 7 - 5 = 2,
    // and the current record 6 stands in row 4.
    QTest::newRow("last records") << 7 << true << true << 5 << 2 << 4;
}

void GridTest::drawsEveryVisibleDataCell() {
    QFETCH(int, records);
    QFETCH(bool, focused);
    QFETCH(bool, atEnd);
    QFETCH(int, rows);
    QFETCH(int, topRecord);
    QFETCH(int, currentVisibleRow);

    Catalogue catalogue(records);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    if (atEnd) catalogue.table.last();
    if (!focused) view.edit->setFocus();

    std::vector<DrawCall> calls;
    // Installed after the table move and the focus change, so the list holds just the one
    // repaint() below, which paints before it returns.
    grid.OnDrawColumnCell = [&](TDBGrid& sender, const TRect& rect, int dataCol, controls::TColumn& column,
                                controls::TGridDrawState state) {
        QCOMPARE(&sender, &grid);
        calls.push_back({asQRect(rect), dataCol, column.field(), state, catalogue.currentName()});
    };
    grid.viewport()->repaint();

    QCOMPARE(int(calls.size()), rows * 3);
    const int titlePitch = grid.titleRowHeight() + 1;
    const int pitch = grid.rowHeight() + 1;
    std::vector<catalogue::TField*> fields = {&catalogue.image, &catalogue.name, &catalogue.size};
    for (int row = 0; row < rows; ++row) {
        // Cells start right of the indicator column and its grid line, and each cell is followed
        // by one more line pixel, in both directions.
        int left = TDBGrid::kIndicatorWidth + 1;
        for (int dataCol = 0; dataCol < 3; ++dataCol) {
            // Calls come row by row, left to right: row 1, column 2 is call 1 * 3 + 2 = 5.
            const DrawCall& call = calls[std::size_t(row * 3 + dataCol)];
            const int width = grid.columns()[std::size_t(dataCol)]->width();
            QCOMPARE(call.rect, QRect(left, titlePitch + row * pitch, width, grid.rowHeight()));
            QCOMPARE(call.dataCol, dataCol);
            QCOMPARE(call.field, fields[std::size_t(dataCol)]);
            controls::TGridDrawState expected = 0;
            // The current row is selected in all its cells whether or not the grid has the focus;
            // the focused flag goes to its first cell alone and needs the focus.
            if (row == currentVisibleRow) expected |= controls::gdSelected;
            if (row == currentVisibleRow && focused && dataCol == 0) expected |= controls::gdFocused;
            QCOMPARE(call.state, expected);
            // The row's record is the one read while its cells are drawn.
            QCOMPARE(call.nameRead, records == 0 ? QString() : QStringLiteral("Record %1").arg(topRecord + row));
            left += width + 1;
        }
    }
    // Drawing a row leaves the current record the one read.
    if (records > 0) QCOMPARE(catalogue.currentName(), QStringLiteral("Record %1").arg(atEnd ? records - 1 : 0));
}

void GridTest::keysMoveThroughRecords_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<DataSetState>("expectedState");
    QTest::addColumn<int>("expectedRecords");

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const auto browse = DataSetState::Browse;
    // Twenty records, five visible rows.
    QTest::newRow("Down") << int(Qt::Key_Down) << none << 5 << true << 6 << browse << 20;
    QTest::newRow("Up") << int(Qt::Key_Up) << none << 5 << true << 4 << browse << 20;
    // Left and Right move between records like Up and Down, not between columns.
    QTest::newRow("Right") << int(Qt::Key_Right) << none << 5 << true << 6 << browse << 20;
    QTest::newRow("Left") << int(Qt::Key_Left) << none << 5 << true << 4 << browse << 20;
    // A page is the five visible rows: 5 + 5 = 10, and PageUp gives 5 - 5 = 0.
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << 5 << true << 10 << browse << 20;
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << 5 << true << 0 << browse << 20;
    QTest::newRow("Home") << int(Qt::Key_Home) << none << 5 << true << 0 << browse << 20;
    QTest::newRow("End") << int(Qt::Key_End) << none << 5 << true << 19 << browse << 20;
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << 5 << true << 0 << browse << 20;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << 5 << true << 19 << browse << 20;
    // With Ctrl the move ends at the edge of the view, whose rows 3 to 7 surround row 5: Up goes
    // to 3 and Down to 7.
    QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << ctrl << 5 << true << 3 << browse << 20;
    QTest::newRow("Ctrl+PageUp") << int(Qt::Key_PageUp) << ctrl << 5 << true << 3 << browse << 20;
    QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << ctrl << 5 << true << 7 << browse << 20;
    QTest::newRow("Ctrl+PageDown") << int(Qt::Key_PageDown) << ctrl << 5 << true << 7 << browse << 20;
    QTest::newRow("Down on the last record appends nothing")
        << int(Qt::Key_Down) << none << 19 << false << 19 << browse << 20;
    QTest::newRow("Up on the first record") << int(Qt::Key_Up) << none << 0 << true << 0 << browse << 20;
    QTest::newRow("read-only Insert") << int(Qt::Key_Insert) << none << 5 << true << 5 << browse << 20;
    QTest::newRow("read-only Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << 5 << true << 5 << browse << 20;
    QTest::newRow("F2") << int(Qt::Key_F2) << none << 5 << true << 5 << browse << 20;
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << 5 << true << 5 << browse << 20;
    QTest::newRow("typed character") << int(Qt::Key_A) << none << 5 << true << 5 << browse << 20;
    // The new record takes row 5, and the count stays at 20 because it is not posted yet.
    QTest::newRow("Insert") << int(Qt::Key_Insert) << none << 5 << false << 5 << DataSetState::Insert << 20;
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << 5 << false << 5 << browse << 19;
}

void GridTest::keysMoveThroughRecords() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, startRow);
    QFETCH(bool, readOnly);
    QFETCH(int, expectedRow);
    QFETCH(DataSetState, expectedState);
    QFETCH(int, expectedRecords);

    Catalogue catalogue(20);
    GridWindow view(&catalogue.source);
    view.grid->setReadOnly(readOnly);
    // Row 5 is reached from row 7, so that it stands inside the view (rows 3 to 7).
    catalogue.table.moveBy(startRow == 5 ? 7 : startRow);
    if (startRow == 5) catalogue.table.moveBy(-2);
    QCOMPARE(catalogue.table.currentRow(), startRow);
    // Moving to row 7 scrolled until it was the last of five rows, which puts 7 - 5 + 1 = 3 at the
    // top, and moving back two rows needs no scrolling.
    if (startRow == 5) QCOMPARE(view.grid->topRow(), 3);

    QTest::keyClick(view.grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(catalogue.table.currentRow(), expectedRow);
    QCOMPARE(catalogue.table.state(), expectedState);
    QCOMPARE(catalogue.table.recordCount(), expectedRecords);
    QVERIFY(view.grid->hasFocus());
}

void GridTest::keysWhileEditing_data() {
    QTest::addColumn<DataSetState>("mode");
    QTest::addColumn<bool>("modify");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expectedRecords");
    QTest::addColumn<QString>("expectedName");

    const auto insert = DataSetState::Insert;
    const auto edit = DataSetState::Edit;
    // A new record is inserted before "Record 5".
    QTest::newRow("Down cancels an untouched insert and stays")
        << insert << false << int(Qt::Key_Down) << 20 << "Record 5";
    // Up differs from Down on an untouched insert: after the cancel has brought back Record 5 it
    // still moves, to Record 4, while Down is used up by the cancel.
    QTest::newRow("Up cancels an untouched insert and moves back")
        << insert << false << int(Qt::Key_Up) << 20 << "Record 4";
    // The posted record stands before Record 5, so the next one down is Record 5 and the count
    // grows to 21.
    QTest::newRow("Down posts a modified insert and moves on")
        << insert << true << int(Qt::Key_Down) << 21 << "Record 5";
    QTest::newRow("Up posts a modified insert and moves back") << insert << true << int(Qt::Key_Up) << 21 << "Record 4";
    // Right does both steps where Down does one: the cancel returns to Record 5 and the move goes
    // on to Record 6.
    QTest::newRow("Right finishes an untouched insert, then moves")
        << insert << false << int(Qt::Key_Right) << 20 << "Record 6";
    QTest::newRow("Esc cancels an insert") << insert << true << int(Qt::Key_Escape) << 20 << "Record 5";
    QTest::newRow("Esc cancels an edit") << edit << true << int(Qt::Key_Escape) << 20 << "Record 5";
    QTest::newRow("Down posts an edit and moves on") << edit << true << int(Qt::Key_Down) << 20 << "Record 6";
}

void GridTest::keysWhileEditing() {
    QFETCH(DataSetState, mode);
    QFETCH(bool, modify);
    QFETCH(int, key);
    QFETCH(int, expectedRecords);
    QFETCH(QString, expectedName);

    Catalogue catalogue(20);
    GridWindow view(&catalogue.source);
    catalogue.table.moveBy(5);
    if (mode == DataSetState::Insert) {
        catalogue.table.insert();
    } else {
        catalogue.table.edit();
    }
    if (modify) catalogue.name.setAsString("Changed");

    QTest::keyClick(view.grid, Qt::Key(key));

    QCOMPARE(catalogue.table.state(), DataSetState::Browse);
    QCOMPARE(catalogue.table.recordCount(), expectedRecords);
    QCOMPARE(catalogue.currentName(), expectedName);
}

void GridTest::upAfterInsertMovesBackUnlessAtTheEnd_data() {
    QTest::addColumn<bool>("last");
    QTest::addColumn<QString>("expectedName");
    // Twelve records; the last one is reached by End, which sets the at-end flag.
    QTest::newRow("on the last record") << true << "Record 11";
    // Record 10 is current. The insert goes before it, the cancel returns to it, and the move back
    // ends on Record 9.
    QTest::newRow("on the record before it") << false << "Record 9";
}

void GridTest::upAfterInsertMovesBackUnlessAtTheEnd() {
    QFETCH(bool, last);
    QFETCH(QString, expectedName);
    Catalogue catalogue(12);
    GridWindow view(&catalogue.source);
    QTest::keyClick(view.grid, Qt::Key_End);
    if (!last) QTest::keyClick(view.grid, Qt::Key_Up);
    catalogue.table.insert();
    // Pins down the state that the rule depends on: an insert made at the end keeps the at-end
    // flag, and with it Up only cancels.
    QCOMPARE(catalogue.table.eof(), last);

    QTest::keyClick(view.grid, Qt::Key_Up);

    QCOMPARE(catalogue.table.state(), DataSetState::Browse);
    QCOMPARE(catalogue.table.recordCount(), 12);
    QCOMPARE(catalogue.currentName(), expectedName);
}

void GridTest::pressSelectsRow_data() {
    QTest::addColumn<bool>("inserting");
    QTest::addColumn<int>("dataCol");
    QTest::addColumn<int>("visibleRow");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<DataSetState>("expectedState");

    const auto browse = DataSetState::Browse;
    const int indicator = -1;
    QTest::newRow("indicator cell") << false << indicator << 3 << "Record 3" << browse;
    QTest::newRow("Name cell") << false << 1 << 2 << "Record 2" << browse;
    QTest::newRow("Size cell") << false << 2 << 4 << "Record 4" << browse;
    QTest::newRow("title row") << false << 1 << -1 << "Record 0" << browse;
    QTest::newRow("right of the columns") << false << kRightOfColumns << 2 << "Record 0" << browse;
    // Inserting before "Record 2": the rows show Record 0, Record 1, the new record, Record 2, ...
    QTest::newRow("below an untouched new record") << true << 1 << 4 << "Record 3" << browse;
    QTest::newRow("above an untouched new record") << true << 1 << 1 << "Record 1" << browse;
    QTest::newRow("on the new record itself") << true << 1 << 2 << "" << DataSetState::Insert;
}

void GridTest::pressSelectsRow() {
    QFETCH(bool, inserting);
    QFETCH(int, dataCol);
    QFETCH(int, visibleRow);
    QFETCH(QString, expectedName);
    QFETCH(DataSetState, expectedState);

    Catalogue catalogue(20);
    GridWindow view(&catalogue.source);
    // Takes the focus away first, so that the check after the press shows the press itself brought
    // it back.
    view.edit->setFocus();
    if (inserting) {
        catalogue.table.moveBy(2);
        // A press on another row cancels the untouched record, which moves the rows below it up by
        // one. The pressed record counts, not the row number: row 4 showed Record 3 at the press
        // and would hold Record 4 after the cancel.
        catalogue.table.insert();
    }
    // The empty space has no cell of its own, so the height comes from a cell of the last column
    // and the x position from 20 pixels past its right edge.
    QPoint where = view.cellCentre(dataCol == kRightOfColumns ? 2 : dataCol, visibleRow);
    if (dataCol == kRightOfColumns) where.rx() = view.grid->cellRect(2, 0).Right + 20;

    QTest::mouseClick(view.grid->viewport(), Qt::LeftButton, {}, where);

    QVERIFY(view.grid->hasFocus());
    QCOMPARE(catalogue.table.state(), expectedState);
    QCOMPARE(catalogue.currentName(), expectedName);
}

void GridTest::cancelsUnmodifiedInsertOnExit_data() {
    QTest::addColumn<DataSetState>("mode");
    QTest::addColumn<bool>("modify");
    QTest::addColumn<DataSetState>("expectedState");
    QTest::addColumn<int>("expectedRows");

    QTest::newRow("untouched insert is cancelled") << DataSetState::Insert << false << DataSetState::Browse << 3;
    // rowCount() includes the record being inserted, hence 3 + 1 = 4.
    QTest::newRow("modified insert stays") << DataSetState::Insert << true << DataSetState::Insert << 4;
    QTest::newRow("edit stays") << DataSetState::Edit << false << DataSetState::Edit << 3;
}

void GridTest::cancelsUnmodifiedInsertOnExit() {
    QFETCH(DataSetState, mode);
    QFETCH(bool, modify);
    QFETCH(DataSetState, expectedState);
    QFETCH(int, expectedRows);

    Catalogue catalogue(3);
    GridWindow view(&catalogue.source);
    QVERIFY(view.grid->hasFocus());
    if (mode == DataSetState::Insert) {
        catalogue.table.insert();
    } else {
        catalogue.table.edit();
    }
    if (modify) catalogue.name.setAsString("Changed");

    QTest::mouseClick(view.edit, Qt::LeftButton);

    QVERIFY(view.edit->hasFocus());
    QCOMPARE(catalogue.table.state(), expectedState);
    QCOMPARE(catalogue.table.rowCount(), expectedRows);
}

void GridTest::failedCancelOnExitKeepsFocus() {
    // Another listener on the same source, which throws at the first notice that editing is about
    // to finish and so makes the cancel fail. It disarms itself before throwing, so a later notice
    // passes.
    class RefusingLink : public catalogue::TDataLink {
    public:
        bool armed = false;
        void dataEvent(catalogue::DataEvent event, catalogue::TField*) override {
            if (armed && event == catalogue::DataEvent::FinishEditNotice) {
                armed = false;
                throw base::EDatabaseError("Cancel refused");
            }
        }
    };

    Catalogue catalogue(3);
    GridWindow view(&catalogue.source);
    RefusingLink refusing;
    refusing.setDataSource(&catalogue.source);
    catalogue.table.insert();
    refusing.armed = true;
    ModalBoxAnswerer boxes;

    QTest::mouseClick(view.edit, Qt::LeftButton);

    QCOMPARE(boxes.texts(), QStringList{"Cancel refused."});
    QTRY_VERIFY(view.grid->hasFocus());
    QCOMPARE(catalogue.table.state(), DataSetState::Insert);
    refusing.setDataSource(nullptr);
}

void GridTest::failedMoveReachesTheErrorBox_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("key") << "Down";
    QTest::newRow("press on another row") << "press";
    QTest::newRow("wheel") << "wheel";
    QTest::newRow("scroll bar arrow") << "scroll bar";
}

// Each move first posts the changed record; its save fails. The error is shown once, the move does
// not happen, and the grid keeps the focus.
void GridTest::failedMoveReachesTheErrorBox() {
    QFETCH(QString, input);

    Catalogue catalogue(20);
    GridWindow view(&catalogue.source);
    catalogue.table.edit();
    catalogue.name.setAsString("Changed");
    // Runs after the record has been posted, so its failure does not take the post back: the table
    // ends in browse mode with the changed name, and only the move is lost.
    catalogue.table.afterPost = [](catalogue::TClientDataSet&) { throw base::EWriteError("Stream write error"); };
    ModalBoxAnswerer boxes;
    // The count belongs to the whole program and is not reset between tests here, so only its
    // increase is meaningful.
    const int reportsBefore = controls::TApplication::reportedErrorCount();

    if (input == "Down") {
        QTest::keyClick(view.grid, Qt::Key_Down);
    } else if (input == "press") {
        view.click(1, 3);
    } else if (input == "wheel") {
        const QPoint where = view.cellCentre(1, 1);
        QWheelEvent wheel(where, view.grid->viewport()->mapToGlobal(where), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.grid->viewport(), &wheel);
    } else {
        QScrollBar* bar = view.grid->verticalScrollBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 3));
    }

    QCOMPARE(boxes.texts(), QStringList{"Stream write error."});
    QCOMPARE(controls::TApplication::reportedErrorCount(), reportsBefore + 1);
    QCOMPARE(catalogue.table.state(), DataSetState::Browse);
    QCOMPARE(catalogue.currentName(), QString("Changed"));
    // The bar shows the record that stayed current, even where its own arrow started the move.
    QCOMPARE(view.grid->verticalScrollBar()->value(), 0);
    QTRY_VERIFY(view.grid->hasFocus());
}

void GridTest::closedTableLook() {
    Catalogue catalogue(-1);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    // Writable, so the Insert key does nothing because the table is closed and not because of
    // read-only mode.
    grid.setReadOnly(false);
    int calls = 0;
    grid.OnDrawColumnCell = [&](TDBGrid&, const TRect&, int, controls::TColumn&, controls::TGridDrawState) { ++calls; };

    // A closed table gives one column without title or field, so code that goes through columns()
    // has to expect a null field.
    QCOMPARE(grid.columns().size(), std::size_t(1));
    QCOMPARE(grid.columns()[0]->width(), TDBGrid::kClosedColumnWidth);
    QCOMPARE(grid.columns()[0]->title(), QString());
    QCOMPARE(grid.columns()[0]->field(), nullptr);

    for (Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_Insert, Qt::Key_Escape}) QTest::keyClick(&grid, key);
    view.click(0, 0);
    const QImage frame = view.frame();

    // frame() has painted by now, so zero calls mean that the handler is not asked about cells
    // without a field.
    QCOMPARE(calls, 0);
    QVERIFY(!catalogue.table.active());
    const QPalette colours = grid.palette();
    const QRect dataCell = asQRect(grid.cellRect(0, 0));
    QCOMPARE(QColor(frame.pixel(dataCell.center())), colours.color(QPalette::Base));
    QCOMPARE(QColor(frame.pixel(asQRect(grid.cellRect(0, -1)).center())), colours.color(QPalette::Button));
    QCOMPARE(blackPixels(frame, asQRect(grid.cellRect(-1, 0))), 0);
    // One data row only: below it the background.
    QCOMPARE(QColor(frame.pixel(dataCell.center() + QPoint(0, grid.rowHeight() + 1))), colours.color(QPalette::Base));
    QCOMPARE(QColor(frame.pixel(asQRect(grid.cellRect(-1, 1)).center())), colours.color(QPalette::Base));

    // Opening the table brings the field columns.
    catalogue.table.setData(catalogue::SharedBytes(catalogue::TClientDataSet::initialPacket()));
    catalogue.table.open();
    QCOMPARE(grid.columns().size(), std::size_t(3));
}

void GridTest::indicatorShowsMode() {
    Catalogue catalogue(4);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    const auto indicatorCell = [&](int visibleRow) {
        return view.frame().copy(asQRect(grid.cellRect(-1, visibleRow)));
    };

    catalogue.table.moveBy(1);
    const QImage arrow = indicatorCell(1);
    catalogue.table.edit();
    const QImage iBeam = indicatorCell(1);
    // The edit ends first, so that the insert starts from the same record and its glyph falls in
    // the same row 1.
    catalogue.table.cancel();
    catalogue.table.insert();
    const QImage asterisk = indicatorCell(1);
    const QImage otherRow = indicatorCell(2);

    for (const QImage* glyph : {&arrow, &iBeam, &asterisk}) QVERIFY(blackPixels(*glyph, glyph->rect()) > 0);
    QVERIFY(arrow != iBeam);
    QVERIFY(arrow != asterisk);
    QVERIFY(iBeam != asterisk);
    QCOMPARE(blackPixels(otherRow, otherRow.rect()), 0);

    Catalogue empty(0);
    grid.setDataSource(&empty.source);
    // The empty table's single row counts as current and carries the arrow.
    QCOMPARE(indicatorCell(0), arrow);
    // The second table is declared last and destroyed first, so the grid has to let go of its
    // source before the end of the test.
    grid.setDataSource(&catalogue.source);
}

void GridTest::highlightsOnlyWithFocus_data() {
    QTest::addColumn<bool>("focused");
    QTest::newRow("focused") << true;
    QTest::newRow("not focused") << false;
}

void GridTest::highlightsOnlyWithFocus() {
    QFETCH(bool, focused);

    Catalogue catalogue(4);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    catalogue.table.next();
    if (!focused) view.edit->setFocus();
    QCOMPARE(grid.hasFocus(), focused);

    const QImage frame = view.frame();
    const QPalette colours = grid.palette();
    // Right ends of the Name cells hold no text.
    const auto background = [&](int visibleRow) {
        // Right - 1 is the cell's last column, so the sample is taken one pixel inside its lower
        // right corner.
        const TRect cell = grid.cellRect(1, visibleRow);
        return QColor(frame.pixel(cell.Right - 2, cell.Bottom - 2));
    };
    QCOMPARE(background(1), colours.color(focused ? QPalette::Highlight : QPalette::Base));
    QCOMPARE(background(0), colours.color(QPalette::Base));
    QCOMPARE(background(2), colours.color(QPalette::Base));
    // Without the highlight the indicator arrow is what still marks the current row.
    QVERIFY(blackPixels(frame, asQRect(grid.cellRect(-1, 1))) > 0);
}

void GridTest::failingRepaintKeepsScreenAndReportsOnce() {
    Catalogue catalogue(7);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    ModalBoxAnswerer boxes;
    const QImage before = view.frame();

    int calls = 0;
    grid.OnDrawColumnCell = [&](TDBGrid& sender, const TRect& rect, int dataCol, controls::TColumn&,
                                controls::TGridDrawState) {
        ++calls;
        // Red marks each cell that the handler reached. None of it may show afterwards, so a frame
        // has to be finished completely before it replaces the old one.
        sender.canvas().fillRect(asQRect(rect), Qt::red);
        if (dataCol == 0 && catalogue.name.asString() == "Record 2") {
            throw base::EInvalidGraphic("Bitmap image is not valid");
        }
    };
    const int reportsBefore = controls::TApplication::reportedErrorCount();
    QCOMPARE(view.frame(), before);
    QCOMPARE(calls, 2 * 3 + 1);  // the cells before the failing one, then that one
    QTRY_COMPARE(boxes.texts(), QStringList{"Bitmap image is not valid."});

    // Repainting the same data fails in the same way each time, but must not bring up a box each
    // time.
    for (int repaint = 0; repaint < 3; ++repaint) grid.viewport()->repaint();
    QVERIFY(deliverPostedEvents());
    QCOMPARE(view.frame(), before);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(controls::TApplication::reportedErrorCount(), reportsBefore + 1);

    // A change of the data reports again, once.
    catalogue.table.next();
    grid.viewport()->repaint();
    grid.viewport()->repaint();
    QVERIFY(deliverPostedEvents());
    QCOMPARE(controls::TApplication::reportedErrorCount(), reportsBefore + 2);

    grid.OnDrawColumnCell = nullptr;
    QVERIFY(view.frame() != before);
}

void GridTest::resizesColumnByTitleBoundary() {
    Catalogue catalogue(3);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    QWidget* viewport = grid.viewport();
    const int nameWidth = grid.columns()[1]->width();
    const TRect nameTitle = grid.cellRect(1, -1);
    // The grid line between two titles, at half the title's height; pressing here takes hold of
    // the column's right edge.
    const QPoint boundary(nameTitle.Right, grid.titleRowHeight() / 2);

    QTest::mousePress(viewport, Qt::LeftButton, {}, boundary);
    QTest::mouseMove(viewport, boundary + QPoint(30, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, boundary + QPoint(30, 0));

    QCOMPARE(grid.columns()[1]->width(), nameWidth + 30);
    QCOMPARE(grid.cellRect(2, 0).Left, nameTitle.Right + 30 + 1);
    QVERIFY(!grid.horizontalScrollBar()->isVisible());
    QCOMPARE(catalogue.table.currentRow(), 0);

    // Wider than the grid: the horizontal scroll bar appears and shifts the cells.
    const QPoint widened = boundary + QPoint(30, 0);
    QTest::mousePress(viewport, Qt::LeftButton, {}, widened);
    QTest::mouseMove(viewport, widened + QPoint(500, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, widened + QPoint(500, 0));
    QTRY_VERIFY(grid.horizontalScrollBar()->isVisible());
    const int left = grid.cellRect(0, 0).Left;
    grid.horizontalScrollBar()->setValue(40);
    QCOMPARE(grid.cellRect(0, 0).Left, left - 40);
}

// The table closes while the boundary of the last column is held: the drag's column is gone, and
// the rest of the drag changes nothing.
void GridTest::tableChangeDuringADragEndsIt() {
    Catalogue catalogue(3);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    QWidget* viewport = grid.viewport();
    const QPoint boundary(grid.cellRect(2, -1).Right, grid.titleRowHeight() / 2);

    QTest::mousePress(viewport, Qt::LeftButton, {}, boundary);
    // Closing replaces the three columns by one while the button is down, so a column number kept
    // from the press would point past the end.
    catalogue.table.close();
    QTest::mouseMove(viewport, boundary + QPoint(30, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, boundary + QPoint(30, 0));
    QCOMPARE(grid.columns().size(), std::size_t(1));
    QCOMPARE(grid.columns()[0]->width(), TDBGrid::kClosedColumnWidth);

    // The same with a title being dragged to another place when the columns are rebuilt.
    catalogue.table.open();
    const int sizeWidth = grid.columns()[2]->width();
    QTest::mousePress(viewport, Qt::LeftButton, {}, view.cellCentre(2, -1));
    QTest::mouseMove(viewport, view.cellCentre(1, -1));
    // Size goes from place 2 to place 0 under the running drag. Were the drag still to hold place
    // 2, which is now Name, the release would give Name, Size, Image; the titles below show that
    // it was dropped.
    catalogue.table.moveField(&catalogue.size, 0);
    catalogue.table.first();  // a notification: the grid follows the new field order
    QTest::mouseMove(viewport, view.cellCentre(0, -1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, view.cellCentre(0, -1));
    QStringList titles;
    for (const auto& column : grid.columns()) titles.append(column->title());
    QCOMPARE(titles, (QStringList{"Size", "Image", "Name"}));
    QCOMPARE(grid.columns()[0]->width(), sizeWidth);
}

void GridTest::dragsColumnToNewPlace_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Used only where the target is -1: the pointer then moves by this many pixels instead of
    // going to another title.
    QTest::addColumn<int>("distance");
    QTest::addColumn<QStringList>("expectedFields");

    QTest::newRow("Size to the front") << 2 << 0 << 0 << QStringList{"Size", "Image", "Name"};
    // The target number is the place after the move: Image taken from 0 and put at 2 ends behind
    // both others.
    QTest::newRow("Image to the end") << 0 << 2 << 0 << QStringList{"Name", "Size", "Image"};
    QTest::newRow("Image onto Name") << 0 << 1 << 0 << QStringList{"Name", "Image", "Size"};
    QTest::newRow("a drag within its own title") << 1 << 1 << 0 << QStringList{"Image", "Name", "Size"};
    QTest::newRow("a press without a drag") << 2 << -1 << 1 << QStringList{"Image", "Name", "Size"};
}

void GridTest::dragsColumnToNewPlace() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, distance);
    QFETCH(QStringList, expectedFields);

    Catalogue catalogue(3);
    GridWindow view(&catalogue.source);
    TDBGrid& grid = *view.grid;
    QWidget* viewport = grid.viewport();
    const int sizeWidth = grid.columns()[2]->width();
    const QPoint start = view.cellCentre(from, -1);
    // A drag within one title still covers 15 pixels, so the pointer really travels and yet ends
    // over the column it began on; the row with a distance of 1 moves too little to count as a
    // drag.
    const QPoint end = to >= 0 ? view.cellCentre(to, -1) + QPoint(from == to ? 15 : 0, 0) : start + QPoint(distance, 0);

    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, (start + end) / 2);
    QTest::mouseMove(viewport, end);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);

    QStringList fields;
    // A drag changes the order of the table's fields, not merely the grid's view of them, so both
    // orders are compared.
    for (catalogue::TField* field : catalogue.table.fields()) fields.append(QString::fromStdString(field->fieldName()));
    QCOMPARE(fields, expectedFields);
    QStringList titles;
    for (const auto& column : grid.columns()) titles.append(column->title());
    QCOMPARE(titles, expectedFields);
    // A column keeps its width where it goes.
    const auto size = std::find_if(grid.columns().begin(), grid.columns().end(),
                                   [&](const auto& column) { return column->field() == &catalogue.size; });
    QCOMPARE((*size)->width(), sizeWidth);
    QCOMPARE(catalogue.table.currentRow(), 0);
}

void GridTest::verticalScrollBarFollowsAndMoves() {
    Catalogue catalogue(20);
    GridWindow view(&catalogue.source);
    QScrollBar* bar = view.grid->verticalScrollBar();
    QVERIFY(bar->isVisible());
    // The bar's value is the number of the current record, so the maximum is 20 - 1 = 19 whatever
    // the number of visible rows.
    QCOMPARE(bar->maximum(), 19);

    catalogue.table.last();
    QCOMPARE(bar->value(), 19);
    catalogue.table.first();
    QCOMPARE(bar->value(), 0);

    // The arrow at the bottom end of the bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 3));
    QCOMPARE(catalogue.table.currentRow(), 1);
    QCOMPARE(bar->value(), 1);

    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step is the visible row count: from record 1 over five rows to 6.
    QCOMPARE(catalogue.table.currentRow(), 1 + view.grid->visibleRowCount());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCOMPARE(catalogue.table.currentRow(), 19);
    bar->setSliderPosition(12);
    QCOMPARE(catalogue.table.currentRow(), 12);
    QCOMPARE(bar->value(), 12);
    // From record 19 with 15 at the top, 12 lies above the view, so the grid scrolls just until it
    // is the first row.
    QCOMPARE(view.grid->topRow(), 12);

    // The thumb at either end is a move to the first or the last record, with its flag.
    bar->setSliderPosition(0);
    QCOMPARE(catalogue.table.currentRow(), 0);
    QVERIFY(catalogue.table.bof());
    bar->setSliderPosition(19);
    QVERIFY(catalogue.table.eof() && !catalogue.table.bof());
}

int main(int argc, char** argv) {
    // Needed before any widget, and the class from which the tests read the count of reported
    // errors.
    controls::TApplication application(argc, argv);
    GridTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "grid_test.moc"
