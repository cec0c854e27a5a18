/*
 * Shows the table behind a data source as a grid with a title row, an indicator column and data
 * cells, and turns keys, clicks, the wheel and the scroll bar into moves of the table's current
 * record. The table owns the position and the field order; the grid keeps the top row, the columns
 * with their widths, and the state of a drag. Changes come back through the link into dataEvent,
 * which matches the columns to the fields where needed and then calls layoutChanged to settle the
 * top row, the scroll bars and a repaint. Metrics and columns must be up to date before
 * layoutChanged runs. Painting goes into a spare image that reaches the screen only when it was
 * drawn without an error.
 */
#include "controls/TDBGrid.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "AccessibleControls.h"
#include "GridGlyphs.h"
#include "PictureDrag.h"
#include "VisibleText.h"
#include "base/Exception.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "catalogue/TDataSource.h"
#include "controls/TApplication.h"

namespace controls {

namespace {

// Boundaries between titles can be grabbed this many pixels to either side.
constexpr int kBoundaryGrip = 2;
// Keeps a one-pixel inner area for cell handlers that draw inside a frame.
constexpr int kMinimumColumnWidth = 3;
// Qt counts wheel turns in eighths of a degree, so one 15-degree notch of an ordinary wheel
// arrives as 120.
constexpr int kWheelStep = 120;

// A TRect ends before Right and Bottom, while a QRect built from two points includes both, hence
// the 1 taken off. Left 10 and Right 30 become pixels 10 to 29, a width of 20; equal edges give an
// empty QRect.
QRect toQRect(const TRect& rect) { return QRect(QPoint(rect.Left, rect.Top), QPoint(rect.Right - 1, rect.Bottom - 1)); }

// The length is passed along, so a zero byte inside the text does not cut it short.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whatever a cell's drawing does to the painter ends with the cell.
class PainterStateScope {
public:
    explicit PainterStateScope(QPainter& painter) : painter_(painter) { painter_.save(); }
    PainterStateScope(const PainterStateScope&) = delete;
    PainterStateScope& operator=(const PainterStateScope&) = delete;
    ~PainterStateScope() { painter_.restore(); }

private:
    QPainter& painter_;
};

// Lends the painter to canvas() for the length of one compose. It holds a reference to the grid's
// own pointer and clears it on the way out, also after an exception, so canvas() throws again
// outside painting. It resets to null, not to an earlier value, so two scopes on one pointer must
// not be nested.
class CanvasScope {
public:
    CanvasScope(QPainter*& canvas, QPainter& painter) : canvas_(canvas) { canvas_ = &painter; }
    CanvasScope(const CanvasScope&) = delete;
    CanvasScope& operator=(const CanvasScope&) = delete;
    ~CanvasScope() { canvas_ = nullptr; }

private:
    QPainter*& canvas_;
};

// Edit and Insert have their own marks; browsing and whatever other state a table reports get the
// arrow.
IndicatorGlyph glyphFor(catalogue::DataSetState state) {
    switch (state) {
    case catalogue::DataSetState::Edit:
        return IndicatorGlyph::IBeam;
    case catalogue::DataSetState::Insert:
        return IndicatorGlyph::Asterisk;
    default:
        return IndicatorGlyph::Arrow;
    }
}

}  // namespace

// A column without a field is the placeholder that syncColumns puts in while no table is open; it
// has an empty title and left alignment.
QString TColumn::title() const { return field_ != nullptr ? fromUtf8(field_->fieldName()) : QString(); }

catalogue::Alignment TColumn::alignment() const {
    return field_ != nullptr ? field_->alignment() : catalogue::Alignment::Left;
}

// Hands the table's notices to the grid. It holds a plain reference, so it must be detached before
// the grid is gone, and it drops the field argument because the grid reacts as a whole, not cell
// by cell.
class TDBGrid::Link : public catalogue::TDataLink {
public:
    explicit Link(TDBGrid& grid) : grid_(grid) {}
    void dataEvent(catalogue::DataEvent event, catalogue::TField*) override { grid_.dataEvent(event); }

private:
    TDBGrid& grid_;
};

TDBGrid::TDBGrid(QWidget* parent) : QAbstractScrollArea(parent), link_(std::make_unique<Link>(*this)) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    // Qt no longer clears the viewport before a paint, so paintEvent has to cover every pixel
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is down, and the resize cursor over a
    // title boundary would not show.
    viewport()->setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // This signal comes from the user's actions on the bar, not from setValue. updateScrollBars
    // can therefore set the bar to the current record without moving the table again in answer.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &TDBGrid::verticalScrollAction);
    // Must come first: the layout divides by the row height that is worked out here.
    updateMetrics();
    syncColumns();
    layoutChanged();
}

// Detaches while the grid is still whole, since the link would pass events to members already
// being destroyed.
TDBGrid::~TDBGrid() { link_->setDataSource(nullptr); }

void TDBGrid::setDataSource(catalogue::TDataSource* source) {
    link_->setDataSource(source);
    // The old top row means nothing in another table; layoutChanged scrolls from the start to
    // wherever the new current record is.
    topRow_ = 0;
    forgetPaintError();
    syncColumns();
    layoutChanged();
}

catalogue::TDataSource* TDBGrid::dataSource() const { return link_->dataSource(); }

void TDBGrid::setTitleFont(const QFont& font) {
    titleFont_ = font;
    updateMetrics();
    forgetPaintError();
    layoutChanged();
}

// Until a title font is set, titles follow the grid's own font, including its later changes.
QFont TDBGrid::titleFont() const { return titleFont_.value_or(font()); }

// Gives cell handlers the painter of the frame being composed. The pointer is set by paintEvent
// alone, so a call from anywhere else throws.
QPainter& TDBGrid::canvas() {
    if (canvas_ == nullptr) throw base::Exception("Canvas does not allow drawing");
    return *canvas_;
}

// Counts whole rows: with 190 pixels, a title pitch of 20 and a row pitch of 18, 170 / 18 gives 9
// and the last 8 pixels stay empty. The lower bound of 1 keeps page moves from becoming moves by
// zero in a very low window.
int TDBGrid::visibleRowCount() const { return std::max(1, (viewport()->height() - titlePitch()) / rowPitch()); }

// A negative row means the title row and a negative column the indicator column; both stay put,
// while data columns shift with the horizontal scroll bar. Grid lines lie outside the rectangle,
// to its right and below it. A column past the end gives an empty rectangle.
TRect TDBGrid::cellRect(int dataCol, int visibleRow) const {
    if (dataCol >= static_cast<int>(columns_.size())) return {0, 0, 0, 0};
    const int top = visibleRow < 0 ? 0 : titlePitch() + visibleRow * rowPitch();
    const int height = visibleRow < 0 ? titleRowHeight_ : rowHeight_;
    const int left = dataCol < 0 ? 0 : columnLeft(dataCol);
    const int width = dataCol < 0 ? kIndicatorWidth : columns_[static_cast<std::size_t>(dataCol)]->width_;
    return {left, top, left + width, top + height};
}

// ---- table and layout

catalogue::TClientDataSet* TDBGrid::openTable() const { return link_->active() ? link_->dataSet() : nullptr; }

void TDBGrid::dataEvent(catalogue::DataEvent event) {
    switch (event) {
    case catalogue::DataEvent::FinishEditNotice:
    // Both notices ask for pending input to be handed over, and this grid holds none, so not even
    // a repaint is needed.
    case catalogue::DataEvent::WriteBackRequest:
        return;
    case catalogue::DataEvent::StateChanged:
    case catalogue::DataEvent::DataSetChanged:
        // The field list may have changed with these two events; the others need just a new
        // layout.
        syncColumns();
        break;
    default:
        break;
    }
    forgetPaintError();
    layoutChanged();
}

// Brings columns_ in line with the open table's fields, reusing column objects so that widths set
// by hand survive a reordering. With no table open, a single column without a field stands in.
void TDBGrid::syncColumns() {
    // The old field order is noted first because the loop moves columns out of columns_, and the
    // comparison at the end still needs it. That comparison also sees a changed number of columns.
    std::vector<const catalogue::TField*> fieldsBefore;
    for (const auto& column : columns_) fieldsBefore.push_back(column->field_);
    std::vector<std::unique_ptr<TColumn>> next;
    if (catalogue::TClientDataSet* table = openTable()) {
        // Columns follow the table's field order; a column keeps its width while its field stays.
        for (catalogue::TField* field : table->fields()) {
            const auto kept = std::find_if(columns_.begin(), columns_.end(), [field](const auto& column) {
                // Entries already moved into the new list are null, and the search runs over them
                // again for each later field.
                return column != nullptr && column->field_ == field;
            });
            if (kept != columns_.end()) {
                next.push_back(std::move(*kept));
            } else {
                next.push_back(std::unique_ptr<TColumn>(new TColumn(field, defaultColumnWidth(*field))));
            }
        }
    } else {
        // A grid that is already closed keeps its placeholder instead of building a new one at
        // each event.
        if (columns_.size() == 1 && columns_.front()->field_ == nullptr) return;
        next.push_back(std::unique_ptr<TColumn>(new TColumn(nullptr, kClosedColumnWidth)));
    }
    // A drag holds a column's index: when the columns change under it, the drag ends.
    const bool changed =
        !std::equal(next.begin(), next.end(), fieldsBefore.begin(), fieldsBefore.end(),
                    [](const auto& column, const catalogue::TField* field) { return column->field_ == field; });
    columns_ = std::move(next);
    if (changed && drag_ != Drag::None) cancelDrag();
}

// Takes the wider of the field's display width in digits and its title, each with 4 pixels of
// margin. With a display width of 10, digits of 7 pixels and a title of 90, that is max(74, 94) =
// 94.
int TDBGrid::defaultColumnWidth(const catalogue::TField& field) const {
    const QFontMetrics data(font());
    const QFontMetrics title(titleFont());
    constexpr int overhang = 0;  // Qt's fonts have none
    const int byDisplayWidth =
        field.displayWidth() * (data.horizontalAdvance(QLatin1Char('0')) - overhang) + overhang + 4;
    const int byTitle = title.horizontalAdvance(fromUtf8(field.fieldName())) + 4;
    return std::max(byDisplayWidth, byTitle);
}

// Must run after either font changes and before the next layout. The sample has a tall and a
// descending letter, so the height suits ordinary text: a line of 15 pixels gives a title row of
// 19 and a data row of 18 plus the grid line width.
void TDBGrid::updateMetrics() {
    const QString sample = QStringLiteral("Wg");
    rowHeight_ = QFontMetrics(font()).size(Qt::TextSingleLine, sample).height() + 3 + kGridLineWidth;
    titleRowHeight_ = QFontMetrics(titleFont()).size(Qt::TextSingleLine, sample).height() + 4;
    for (const auto& column : columns_) {
        // A width the user dragged stays as it is, and the placeholder has no field to measure.
        if (column->field_ != nullptr && !column->resizedByUser_) column->width_ = defaultColumnWidth(*column->field_);
    }
}

// Turns a changed table, size or width into what is seen. It reads row heights and columns but
// does not renew them, so callers run updateMetrics or syncColumns beforehand. Callers in event
// handlers wrap it so that an exception does not escape into Qt.
void TDBGrid::layoutChanged() {
    adjustTopRow();
    updateScrollBars();
    viewport()->update();
    accessibleGridChanged(*this);
}

// Keeps the current record in view with the least scrolling, and no empty rows below while
// there are records above the view.
void TDBGrid::adjustTopRow() {
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) {
        topRow_ = 0;
        return;
    }
    const int visible = visibleRowCount();
    const int current = table->currentRow();
    // A negative value means no current record; the view then stays where it is, apart from the
    // clamp below.
    if (current >= 0) {
        if (current < topRow_) {
            topRow_ = current;
        } else if (current >= topRow_ + visible) {
            // Puts the current record on the last visible row: with 10 rows visible and record 20
            // current, the top row becomes 11 and rows 11 to 20 show.
            topRow_ = current - visible + 1;
        }
    }
    // After deletions the old top row may lie too far down. With 12 records and 10 visible rows it
    // can be 2 at most; with fewer records than rows it is 0.
    topRow_ = std::clamp(topRow_, 0, std::max(0, table->rowCount() - visible));
}

void TDBGrid::updateScrollBars() {
    QScrollBar* horizontal = horizontalScrollBar();
    // The fixed part on the left does not scroll but takes room. A fixed width of 12, columns of
    // 500 and a viewport of 400 leave 112 pixels to scroll.
    horizontal->setRange(0, std::max(0, fixedWidth() + columnsWidth() - viewport()->width()));
    horizontal->setPageStep(std::max(1, viewport()->width() - fixedWidth()));
    horizontal->setSingleStep(std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0'))));

    catalogue::TClientDataSet* table = openTable();
    const int rows = table != nullptr ? table->rowCount() : 0;
    QScrollBar* vertical = verticalScrollBar();
    // The vertical bar stands for the current record, not for the top row, so its range runs from
    // the first record to the last whatever the height of the view.
    vertical->setRange(0, std::max(0, rows - 1));
    vertical->setPageStep(visibleRowCount());
    vertical->setSingleStep(1);
    vertical->setValue(table != nullptr ? std::max(0, table->currentRow()) : 0);
    vertical->setEnabled(rows > 1);
}

int TDBGrid::columnsWidth() const {
    int width = 0;
    for (const auto& column : columns_) width += column->width_ + kGridLineWidth;
    return width;
}

// The index may equal the number of columns; the result is then the right end of the last column's
// grid line, which the drawing uses as the edge of the table. The value can be negative or lie
// under the indicator column when scrolled.
int TDBGrid::columnLeft(int dataCol) const {
    int left = fixedWidth() - horizontalScrollBar()->value();
    for (int index = 0; index < dataCol; ++index) {
        left += columns_[static_cast<std::size_t>(index)]->width_ + kGridLineWidth;
    }
    return left;
}

// At least 1, so a closed or empty table still shows one blank row. With 7 records from the top
// and room for 10 rows the answer is 7.
int TDBGrid::rowsShown() const {
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) return 1;
    return std::clamp(table->rowCount() - topRow_, 1, visibleRowCount());
}

// Gives -1 when no table is open or the current record lies outside the rows shown, so that no row
// is marked.
int TDBGrid::currentVisibleRow() const {
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) return -1;
    if (table->rowCount() == 0) return 0;  // the empty row of an empty table stands for the current record
    const int current = table->currentRow() - topRow_;
    return current >= 0 && current < rowsShown() ? current : -1;
}

// Asks the window which control it would give the focus to. This stays true while another window
// is active, when hasFocus is already false, so the focused flag and the highlight colours can
// differ.
bool TDBGrid::isActiveControl() const {
    const QWidget* topLevel = window();
    return topLevel != nullptr && topLevel->focusWidget() == this;
}

// ---- painting

void TDBGrid::paintEvent(QPaintEvent*) {
    const qreal ratio = viewport()->devicePixelRatioF();
    const QSize pixels = viewport()->size() * ratio;
    // The check is needed at each paint because the two images change places, and the spare one
    // may date from before a resize.
    if (composeFrame_.size() != pixels) {
        composeFrame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        composeFrame_.setDevicePixelRatio(ratio);
    }
    bool complete = false;
    {
        // The painter and the canvas scope end with this block, before the swap: an image must not
        // change hands while a painter is still open on it.
        QPainter painter(&composeFrame_);
        const CanvasScope canvas(canvas_, painter);
        // The screen keeps the last complete frame.
        const std::exception_ptr error = TApplication::catchError([&] { compose(painter); });
        complete = !error;
        if (error) reportPaintError(error);
    }
    // After a failure the half-drawn image stays the spare one and is painted over from scratch
    // next time.
    if (complete) std::swap(shownFrame_, composeFrame_);

    QPainter screen(viewport());
    const QRect area(QPoint(0, 0), viewport()->size());
    // The kept frame can be smaller than the viewport when composing failed after the window grew,
    // or missing when the first one failed. A frame 300 wide in a viewport of 400 leaves a strip
    // of 100 pixels to fill with the base colour.
    QRegion uncovered(area);
    if (!shownFrame_.isNull()) {
        screen.drawImage(QPoint(0, 0), shownFrame_);
        uncovered -= QRect(QPoint(0, 0), shownFrame_.deviceIndependentSize().toSize());
    }
    for (const QRect& rect : uncovered) screen.fillRect(rect, palette().color(QPalette::Base));
}

void TDBGrid::reportPaintError(const std::exception_ptr& error) {
    // Reported once until the data, the size or the columns change, so that a cell that fails on
    // every repaint cannot bring up one box after another.
    if (paintErrorReported_) return;
    paintErrorReported_ = true;
    TApplication::postException(error);
}

// The order matters at the end: the marker for a column being moved comes last, so it lies over
// titles and rows alike.
void TDBGrid::compose(QPainter& painter) {
    painter.fillRect(QRect(QPoint(0, 0), viewport()->size()), palette().color(QPalette::Base));
    const int rows = rowsShown();
    const int current = currentVisibleRow();
    for (int visibleRow = 0; visibleRow < rows; ++visibleRow) {
        drawDataRow(painter, visibleRow, topRow_ + visibleRow, visibleRow == current);
    }
    drawTitleRow(painter);
    drawIndicatorColumn(painter, rows, current);
    if (drag_ == Drag::Move && moveTarget_ >= 0) {
        const TRect target = cellRect(moveTarget_, -1);
        // Moving to the right lands behind the target column, moving to the left in front of it,
        // so the marker sits on the matching side. The bar is 3 pixels wide with x in its middle.
        const int x = moveTarget_ > dragColumn_ ? target.Right : target.Left - kGridLineWidth;
        painter.fillRect(QRect(x - 1, 0, 3, viewport()->height()), palette().color(QPalette::Highlight));
    }
}

// Draws one row in two passes, cells first and grid lines after, so that a handler that paints
// past its cell does not wipe out the lines. visibleRow is the place on the screen, row the index
// in the table.
void TDBGrid::drawDataRow(QPainter& painter, int visibleRow, int row, bool current) {
    catalogue::TClientDataSet* table = openTable();
    const QPalette& colours = palette();
    // The colours need the focus, the selected flag does not: in a grid without focus the current
    // row is drawn plain, yet handlers still see gdSelected.
    const bool highlighted = current && hasFocus();
    const QColor background = colours.color(highlighted ? QPalette::Highlight : QPalette::Base);
    const QColor text = colours.color(highlighted ? QPalette::HighlightedText : QPalette::Text);
    const TGridDrawState state = current ? TGridDrawState{gdSelected} : TGridDrawState{0};
    const bool focusedCell = current && isActiveControl();
    const int clientWidth = viewport()->width();
    const QRect dataArea(fixedWidth(), titlePitch(), clientWidth - fixedWidth(), viewport()->height() - titlePitch());
    const bool hasRecord = table != nullptr && row < table->rowCount();

    for (int dataCol = 0; dataCol < static_cast<int>(columns_.size()); ++dataCol) {
        const TRect rect = cellRect(dataCol, visibleRow);
        // Columns scrolled out of sight are skipped altogether, so their handler is not called
        // either.
        if (rect.Right <= fixedWidth() || rect.Left >= clientWidth) continue;
        const PainterStateScope restore(painter);
        // Keeps a partly scrolled cell, and whatever a handler draws, off the titles and the
        // indicator column.
        painter.setClipRect(dataArea);
        // Brush, pen and font are how the row's look reaches the cell drawing: DefaultDrawDataCell
        // fills with the brush and writes with the pen. A handler may change them and call it
        // again for other colours.
        painter.setBrush(background);
        painter.setPen(text);
        painter.setFont(font());
        if (table == nullptr) {
            painter.fillRect(toQRect(rect), background);
            continue;
        }
        // There is no cursor between cells, so the first column carries the focused flag for the
        // whole row.
        const TGridDrawState cellState =
            state | (focusedCell && dataCol == 0 ? TGridDrawState{gdFocused} : TGridDrawState{0});
        TColumn& column = *columns_[static_cast<std::size_t>(dataCol)];
        // Field reads name no row, so this scope directs them to the row being drawn, for the
        // default drawing and the handler alike. It ends with each cell, also when the drawing
        // throws. The blank row of an empty table has no record to read.
        std::optional<catalogue::TClientDataSet::ReadRowScope> reading;
        if (hasRecord) reading.emplace(*table, row);
        DefaultDrawColumnCell(rect, dataCol, column, cellState);
        // Runs after the default drawing and so paints over it.
        if (OnDrawColumnCell) OnDrawColumnCell(*this, rect, dataCol, column, cellState);
    }

    const PainterStateScope restore(painter);
    painter.setClipRect(dataArea);
    const TRect first = cellRect(0, visibleRow);
    const int right = columnLeft(static_cast<int>(columns_.size()));
    const QColor line = colours.color(QPalette::Mid);
    painter.fillRect(QRect(fixedWidth(), first.Bottom, right - fixedWidth(), kGridLineWidth), line);
    for (int dataCol = 0; dataCol < static_cast<int>(columns_.size()); ++dataCol) {
        const TRect rect = cellRect(dataCol, visibleRow);
        // Reaches one line width further down so that the corner where the two lines meet is
        // filled.
        painter.fillRect(QRect(rect.Right, rect.Top, kGridLineWidth, rect.Bottom - rect.Top + kGridLineWidth), line);
    }
}

// The dark edges are drawn second and win the corners they share with the light ones. The pen is
// left changed, so callers wrap the call in a PainterStateScope.
void TDBGrid::drawRaisedCell(QPainter& painter, const QRect& cell) const {
    const QPalette& colours = palette();
    painter.fillRect(cell, colours.color(QPalette::Button));
    painter.setPen(colours.color(QPalette::Light));
    painter.drawLine(cell.topLeft(), cell.topRight());
    painter.drawLine(cell.topLeft(), cell.bottomLeft());
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(cell.bottomLeft(), cell.bottomRight());
    painter.drawLine(cell.topRight(), cell.bottomRight());
}

void TDBGrid::drawTitleRow(QPainter& painter) {
    const PainterStateScope restore(painter);
    const int clientWidth = viewport()->width();
    painter.setClipRect(QRect(fixedWidth(), 0, clientWidth - fixedWidth(), titlePitch()));
    const QColor line = palette().color(QPalette::Shadow);
    const QFont font = titleFont();
    const int ascent = QFontMetrics(font).ascent();
    for (int dataCol = 0; dataCol < static_cast<int>(columns_.size()); ++dataCol) {
        const TRect rect = cellRect(dataCol, -1);
        if (rect.Right <= fixedWidth() || rect.Left >= clientWidth) continue;
        const QRect cell = toQRect(rect);
        drawRaisedCell(painter, cell);
        {
            const PainterStateScope clip(painter);
            // Intersecting keeps the row's clip in force; replacing it would let the title of a
            // half-scrolled column run over the indicator column.
            painter.setClipRect(cell, Qt::IntersectClip);
            painter.setFont(font);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QPoint(rect.Left + 2, rect.Top + 2 + ascent),
                             columns_[static_cast<std::size_t>(dataCol)]->title());
        }
        painter.fillRect(QRect(rect.Right, 0, kGridLineWidth, titlePitch()), line);
    }
    const int right = columnLeft(static_cast<int>(columns_.size()));
    painter.fillRect(QRect(fixedWidth(), titleRowHeight_, right - fixedWidth(), kGridLineWidth), line);
}

void TDBGrid::drawIndicatorColumn(QPainter& painter, int rows, int currentRow) {
    const PainterStateScope restore(painter);
    const QColor line = palette().color(QPalette::Shadow);
    drawRaisedCell(painter, toQRect(cellRect(-1, -1)));
    painter.fillRect(QRect(0, titleRowHeight_, fixedWidth(), kGridLineWidth), line);
    catalogue::TClientDataSet* table = openTable();
    for (int visibleRow = 0; visibleRow < rows; ++visibleRow) {
        const TRect rect = cellRect(-1, visibleRow);
        const QRect cell = toQRect(rect);
        drawRaisedCell(painter, cell);
        // While a table is open, the glyph marks the current record and shows whether it is being
        // browsed, edited or inserted. In an empty table it stands on the blank row.
        if (table != nullptr && visibleRow == currentRow) {
            const PainterStateScope clip(painter);
            painter.setClipRect(cell);
            const QImage& glyph = indicatorGlyph(glyphFor(table->state()));
            // Centres the glyph: in a row 18 high, a glyph 10 high starts 4 pixels down.
            painter.drawImage(QPoint(rect.Left + (kIndicatorWidth - kIndicatorGlyphWidth) / 2,
                                     rect.Top + (rowHeight_ - kIndicatorGlyphHeight) / 2),
                              glyph);
        }
        painter.fillRect(QRect(0, rect.Bottom, fixedWidth(), kGridLineWidth), line);
    }
    const int bottom = rows > 0 ? cellRect(-1, rows - 1).Bottom + kGridLineWidth : titlePitch();
    painter.fillRect(QRect(kIndicatorWidth, 0, kGridLineWidth, bottom), line);
}

// The index and the state are not used, because the row's colours already sit in the painter's
// brush and pen.
void TDBGrid::DefaultDrawColumnCell(const TRect& rect, int, TColumn& column, TGridDrawState state) {
    DefaultDrawDataCell(rect, column.field(), state);
}

// Works through canvas(), so it is usable just while a frame is being composed. The cell is filled
// even without a field or text, which also clears what was drawn there before.
void TDBGrid::DefaultDrawDataCell(const TRect& rect, const catalogue::TField* field, TGridDrawState) {
    QPainter& painter = canvas();
    const QRect cell = toQRect(rect);
    if (cell.isEmpty()) return;
    painter.fillRect(cell, painter.brush());
    if (field == nullptr) return;
    // Left-aligned text shows from its start; only so much of it is shaped as the cell can show.
    const std::string display = field->alignment() == catalogue::Alignment::Left
                                    ? field->displayTextStart(visibleTextLength(rect.Right - rect.Left))
                                    : field->displayText();
    if (display.empty()) return;
    const QString text = fromUtf8(display);
    const QFontMetrics metrics = painter.fontMetrics();
    int left = rect.Left + 2;
    switch (field->alignment()) {
    case catalogue::Alignment::Right:
        // Leaves 3 pixels free on the right: a right edge of 100 and a text of 30 start at 67. A
        // text wider than the cell starts to the left of it and is clipped, so its end stays
        // visible.
        left = rect.Right - metrics.horizontalAdvance(text) - 3;
        break;
    case catalogue::Alignment::Center:
        left = rect.Left + (rect.Right - rect.Left) / 2 - metrics.horizontalAdvance(text) / 2;
        break;
    case catalogue::Alignment::Left:
        break;
    }
    const PainterStateScope restore(painter);
    painter.setClipRect(cell, Qt::IntersectClip);
    painter.drawText(QPoint(left, rect.Top + 2 + metrics.ascent()), text);
}

// Gives the device pixels a cell covers, for use with drawCanvasPixels. Edges are rounded, not the
// size, so neighbours meet without a gap: at a ratio of 1.5, edges 1 and 3 become 2 and 5, pixels
// 2 to 4, and a cell starting at 3 begins at pixel 5.
QRect TDBGrid::canvasPixelRect(const TRect& rect) {
    const QTransform toDevice = canvas().deviceTransform();
    const QPointF topLeft = toDevice.map(QPointF(rect.Left, rect.Top));
    const QPointF bottomRight = toDevice.map(QPointF(rect.Right, rect.Bottom));
    return QRect(QPoint(qRound(topLeft.x()), qRound(topLeft.y())),
                 QPoint(qRound(bottomRight.x()) - 1, qRound(bottomRight.y()) - 1));
}

// The position is in device pixels, as canvasPixelRect returns it, not in the logical units of
// cellRect.
void TDBGrid::drawCanvasPixels(const QPoint& topLeft, const QImage& image) {
    QPainter& painter = canvas();
    const PainterStateScope restore(painter);
    // A world transform that undoes every other one leaves device coordinates: the image is
    // copied as it is, never scaled by the device pixel ratio.
    painter.setWorldTransform(painter.deviceTransform().inverted() * painter.worldTransform());
    painter.drawImage(topLeft, image);
}

// ---- keys

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Escape:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // These keys are taken even when no table is open or no command belongs to them, as with
        // F2 and Return, so that they do not travel on to a parent widget.
        event->accept();
        break;
    default:
        // Typed characters would start editing a cell; this grid never edits.
        if (!event->text().isEmpty() && event->text().front().isPrint()) {
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) return;
    TApplication::reportErrors([&] { giveKeyCommand(*table, event->key(), control); });
}

// The grid has no cursor between columns, so Left and Right step through records just as Up and
// Down do. Changes go straight to the table, and its events bring the view along.
void TDBGrid::giveKeyCommand(catalogue::TClientDataSet& table, int key, bool control) {
    switch (key) {
    case Qt::Key_Up:
        if (control) {
            moveToTopRow(table);
        } else {
            moveUp(table);
        }
        break;
    case Qt::Key_Down:
        if (control) {
            moveToBottomRow(table);
        } else {
            moveDown(table);
        }
        break;
    case Qt::Key_Left:
        table.prior();
        break;
    case Qt::Key_Right:
        table.next();
        break;
    case Qt::Key_PageUp:
        if (control) {
            moveToTopRow(table);
        } else {
            table.moveBy(-visibleRowCount());
        }
        break;
    case Qt::Key_PageDown:
        if (control) {
            moveToBottomRow(table);
        } else {
            table.moveBy(visibleRowCount());
        }
        break;
    case Qt::Key_Home:
        table.first();
        break;
    case Qt::Key_End:
        table.last();
        break;
    case Qt::Key_Escape:
        table.cancel();
        break;
    case Qt::Key_Insert:
        // Inserting is a bare Insert, while deleting needs Ctrl, so a stray Delete removes
        // nothing. Both are off in a read-only grid.
        if (!readOnly_ && !control) table.insert();
        break;
    case Qt::Key_Delete:
        if (!readOnly_ && control) table.deleteRecord();
        break;
    default:
        break;
    }
}

// Dropping an untouched new record is followed by a step up, unless the table then reports its
// end; there the cancel alone counts as the move.
void TDBGrid::moveUp(catalogue::TClientDataSet& table) {
    if (table.state() == catalogue::DataSetState::Insert && !table.modified()) {
        table.cancel();
        if (!table.eof()) table.prior();
        return;
    }
    table.prior();
}

void TDBGrid::moveDown(catalogue::TClientDataSet& table) {
    // An untouched new record is dropped, not left behind by the move.
    if (table.state() == catalogue::DataSetState::Insert && !table.modified()) {
        table.cancel();
        return;
    }
    table.next();
}

void TDBGrid::moveToTopRow(catalogue::TClientDataSet& table) {
    if (table.rowCount() == 0) return;
    // Moves are relative: with top row 5 and record 9 current this is a move by -4.
    table.moveBy(topRow_ - table.currentRow());
}

void TDBGrid::moveToBottomRow(catalogue::TClientDataSet& table) {
    if (table.rowCount() == 0) return;
    // With top row 5, 10 rows shown and record 9 current, 5 + 10 - 1 - 9 moves by 5, to record 14.
    table.moveBy(topRow_ + rowsShown() - 1 - table.currentRow());
}

// Makes the record shown in `row` current; an edit is finished first, and when that drops the
// new record the rows below it move up by one.
void TDBGrid::moveToRow(catalogue::TClientDataSet& table, int row) {
    // The blank row of an empty table can be clicked but has no record behind it.
    if (row >= table.rowCount()) return;
    int target = row;
    const int current = table.currentRow();
    // A click on the current record leaves an edit in progress open.
    if (target == current) return;
    if (table.state() != catalogue::DataSetState::Browse) {
        const int rowsBefore = table.rowCount();
        table.checkBrowseMode();
        // With 8 rows, an untouched new record at 3 and a click on 6, finishing the edit leaves 7
        // rows and the wanted record is now at 5. Rows above the new one keep their number.
        if (table.rowCount() < rowsBefore && target > current) --target;
    }
    // The current row is read again because finishing the edit may have moved it.
    const int distance = target - table.currentRow();
    if (distance != 0) table.moveBy(distance);
}

// ---- mouse

int TDBGrid::visibleRowAt(int y) const {
    if (y < 0) return kNoRow;
    // The grid line under the titles still counts as the title row.
    if (y < titlePitch()) return kTitleRow;
    const int visibleRow = (y - titlePitch()) / rowPitch();
    return visibleRow < rowsShown() ? visibleRow : kNoRow;
}

int TDBGrid::columnAt(int x) const {
    if (x < 0) return kNoColumn;
    // Tested before the columns, since a scrolled column can lie hidden beneath the indicator
    // column and must not be hit there.
    if (x < fixedWidth()) return kIndicatorColumn;
    for (int dataCol = 0; dataCol < static_cast<int>(columns_.size()); ++dataCol) {
        const TRect rect = cellRect(dataCol, -1);
        if (x >= rect.Left && x < rect.Right + kGridLineWidth) return dataCol;
    }
    return kNoColumn;
}

// Finds the column whose right edge is within the grip, or -1. Edges scrolled under the indicator
// column do not count. On a tie the left one wins: at x = 52, edges at 50 and 54 are both 2 away
// and the first is kept.
int TDBGrid::columnBoundaryAt(int x) const {
    int nearest = -1;
    int nearestDistance = kBoundaryGrip + 1;
    for (int dataCol = 0; dataCol < static_cast<int>(columns_.size()); ++dataCol) {
        const int boundary = cellRect(dataCol, -1).Right;
        const int distance = std::abs(x - boundary);
        if (boundary >= fixedWidth() && distance < nearestDistance) {
            nearest = dataCol;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// Unlike columnAt, it names a column even beyond the last one, so a drag past the end means the
// last place. With no columns the result is -1, which the drawing and the release take as no
// target.
int TDBGrid::moveTargetAt(int x) const {
    const int count = static_cast<int>(columns_.size());
    for (int dataCol = 0; dataCol < count; ++dataCol) {
        if (x < cellRect(dataCol, -1).Right + kGridLineWidth) return dataCol;
    }
    return count - 1;
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    // The press has already given the grid the focus, unless the control that had it refused
    // to give it up; then the press does nothing more.
    if (window()->focusWidget() != this) return;
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) return;
    const QPoint position = event->position().toPoint();
    const int visibleRow = visibleRowAt(position.y());
    if (visibleRow == kTitleRow) {
        if (event->button() != Qt::LeftButton) return;
        const int boundary = columnBoundaryAt(position.x());
        const int dataCol = columnAt(position.x());
        // The boundary goes first: close to an edge a press means resizing, although it also lies
        // on a column.
        if (boundary >= 0) {
            drag_ = Drag::Resize;
            dragColumn_ = boundary;
            dragStartWidth_ = columns_[static_cast<std::size_t>(boundary)]->width_;
        } else if (dataCol >= 0) {
            drag_ = Drag::MovePending;
            dragColumn_ = dataCol;
        }
        dragStartX_ = position.x();
        return;
    }
    // A press on the indicator column also selects its record; the empty space to the right of the
    // last column does nothing.
    if (visibleRow >= 0 && columnAt(position.x()) != kNoColumn)
        TApplication::reportErrors([&] { moveToRow(*table, topRow_ + visibleRow); });
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    switch (drag_) {
    case Drag::Resize: {
        TColumn& column = *columns_[static_cast<std::size_t>(dragColumn_)];
        // Measured from the press, not from the last move, so no error builds up. A width of 80
        // pressed at 200 is 50 at 170, and stays at the minimum of 3 at 110.
        column.width_ = std::max(kMinimumColumnWidth, dragStartWidth_ + position.x() - dragStartX_);
        column.resizedByUser_ = true;
        forgetPaintError();
        // On a failure the drag ends, so that the moves that follow do not run into the same
        // error.
        TApplication::reportErrors([this] { layoutChanged(); }, [this] { cancelDrag(); });
        return;
    }
    case Drag::MovePending:
        // A small slip of the hand during a click stays pending and moves no column.
        if (std::abs(position.x() - dragStartX_) < QApplication::startDragDistance()) return;
        drag_ = Drag::Move;
        [[fallthrough]];
    case Drag::Move:
        moveTarget_ = moveTargetAt(position.x());
        viewport()->update();
        return;
    case Drag::None:
        break;
    }
    const bool onBoundary =
        openTable() != nullptr && visibleRowAt(position.y()) == kTitleRow && columnBoundaryAt(position.x()) >= 0;
    if (onBoundary) {
        viewport()->setCursor(Qt::SplitHCursor);
    } else {
        viewport()->unsetCursor();
    }
}

void TDBGrid::mouseReleaseEvent(QMouseEvent*) {
    const bool move = drag_ == Drag::Move;
    // Copied before cancelDrag resets them to -1. The drag is over before the move starts, because
    // moving changes the columns and may open an error box.
    const int from = dragColumn_;
    const int to = moveTarget_;
    cancelDrag();
    if (move && to >= 0 && to != from) TApplication::reportErrors([&] { moveColumn(from, to); });
}

// Safe to call with no drag under way. A resize keeps the width reached so far; just the move
// marker needs a repaint to disappear.
void TDBGrid::cancelDrag() {
    if (drag_ == Drag::Move) viewport()->update();
    drag_ = Drag::None;
    dragColumn_ = -1;
    moveTarget_ = -1;
}

// The order is changed in the table, and syncColumns then follows it, so each column takes its
// width along to the new place.
void TDBGrid::moveColumn(int from, int to) {
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) return;
    table->moveField(columns_[static_cast<std::size_t>(from)]->field_, to);
    syncColumns();
    forgetPaintError();
    layoutChanged();
}

void TDBGrid::wheelEvent(QWheelEvent* event) {
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) {
        event->ignore();
        return;
    }
    event->accept();
    wheelRemainder_ += event->angleDelta().y();
    // Fine-grained wheels send less than a notch at a time, and the rest is carried over: three
    // turns of 50 make 150, one step with 30 left. Division rounds towards zero, so -150 gives -1
    // and leaves -30.
    const int steps = wheelRemainder_ / kWheelStep;
    wheelRemainder_ -= steps * kWheelStep;
    // A positive turn is away from the user, which means up, towards earlier records.
    if (steps != 0) TApplication::reportErrors([&] { table->moveBy(-steps); });
}

void TDBGrid::verticalScrollAction(int action) {
    catalogue::TClientDataSet* table = openTable();
    if (table == nullptr) return;
    QScrollBar* bar = verticalScrollBar();
    const auto move = [&] {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            table->next();
            break;
        case QAbstractSlider::SliderSingleStepSub:
            table->prior();
            break;
        case QAbstractSlider::SliderPageStepAdd:
            table->moveBy(visibleRowCount());
            break;
        case QAbstractSlider::SliderPageStepSub:
            table->moveBy(-visibleRowCount());
            break;
        case QAbstractSlider::SliderToMinimum:
            table->first();
            break;
        case QAbstractSlider::SliderToMaximum:
            table->last();
            break;
        case QAbstractSlider::SliderMove:
            // The bar counts from 0 and record numbers from 1. A drag that has not left the
            // current record makes no move.
            if (bar->sliderPosition() != table->currentRow()) table->setRecNo(bar->sliderPosition() + 1);
            break;
        default:
            break;
        }
    };
    // The bar is inside its own mouse handling here: its auto-repeat must not run on behind the box.
    const auto stopBar = [&] {
        // Disabling a slider stops its repeat timer and releases a held handle, and enabling it at
        // once makes it usable again.
        bar->setEnabled(false);
        bar->setEnabled(true);
        bar->setSliderPosition(std::max(0, table->currentRow()));
    };
    // Qt has already moved the slider by its own step and copies that position into the value
    // after this signal. Setting it to the row actually reached keeps bar and table together when
    // a move stops short.
    if (TApplication::reportErrors(move, stopBar)) bar->setSliderPosition(std::max(0, table->currentRow()));
}

// ---- focus and other events

void TDBGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The highlight of the current row depends on the focus, so both focus handlers repaint.
    viewport()->update();
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
    // Only a move of the focus to another control is an exit; another window or a popup is not.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    catalogue::TClientDataSet* table = openTable();
    // An untouched new record is dropped when the focus leaves; one with input in it stays open.
    if (table == nullptr || table->state() != catalogue::DataSetState::Insert || table->modified()) return;
    TApplication::reportFocusErrors(*this, [table] { table->cancel(); });
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new size brings other cells into view, so a failure may be reported afresh.
    forgetPaintError();
    // Resizes come from layouts, where no modal box may open.
    TApplication::queueErrors([this] { layoutChanged(); });
}

void TDBGrid::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forgetPaintError();
        TApplication::queueErrors([this] {
            updateMetrics();
            layoutChanged();
        });
    } else if (event->type() == QEvent::PaletteChange) {
        // Colours are read from the palette while drawing, so no layout is needed.
        viewport()->update();
    }
}

// The base class is not called and nothing is shifted: column positions come from the bar's value,
// and the whole frame is drawn anew. A vertical change moves no rows by itself, as topRow_ decides
// those. A horizontal one shows other columns, whose errors deserve a report of their own.
void TDBGrid::scrollContentsBy(int dx, int) {
    if (dx != 0) forgetPaintError();
    viewport()->update();
}

// The cancel request is answered here when it is sent to the viewport, and in event() when it is
// sent to the grid itself.
bool TDBGrid::viewportEvent(QEvent* event) {
    if (event->type() == TApplication::cancelModeEvent()) {
        cancelDrag();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool TDBGrid::event(QEvent* event) {
    if (event->type() == TApplication::cancelModeEvent()) {
        cancelDrag();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// Gives the files a drop would add, or an empty list to refuse it. It is asked again on entering,
// on each move and on the drop, because the table may stop being modifiable in between. A non-null
// source marks a drag begun in this same program.
QStringList TDBGrid::filesToTake(const QDropEvent& event) const {
    const catalogue::TClientDataSet* table = openTable();
    // A drag of this program's own (the picture view's) is no file of the user's.
    if (!OnDropFiles || table == nullptr || !table->canModify() || event.source() != nullptr ||
        !event.possibleActions().testFlag(Qt::CopyAction))
        return {};
    return droppedFiles(*event.mimeData());
}

void TDBGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (filesToTake(*event).isEmpty()) {
        event->ignore();
        return;
    }
    // Copy is set whatever the source proposes, since after a move the source might delete its
    // files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TDBGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (filesToTake(*event).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TDBGrid::dropEvent(QDropEvent* event) {
    const QStringList files = filesToTake(*event);
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Added once the drop is over: the program it came from is not kept waiting meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, files] {
            // The handler is tested again because it may have been removed while the call waited.
            // The list was copied into the call, and Qt drops a queued call whose grid has been
            // destroyed.
            if (OnDropFiles) TApplication::reportErrors([&] { OnDropFiles(files); });
        },
        Qt::QueuedConnection);
}

}  // namespace controls
