#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "catalogue/DataEvent.h"
#include "catalogue/TField.h"

class QPainter;

namespace catalogue {
class TClientDataSet;
class TDataSource;
}  // namespace catalogue

namespace controls {

// A cell's rectangle in the grid's client pixels; Right and Bottom are exclusive.
struct TRect {
    int Left;
    int Top;
    int Right;
    int Bottom;
};

enum TGridDrawFlag : unsigned { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = unsigned;

// One column of the grid: a field of the table, or nothing while the table is closed.
class TColumn {
public:
    TColumn(const TColumn&) = delete;
    TColumn& operator=(const TColumn&) = delete;

    catalogue::TField* field() const { return field_; }
    int width() const { return width_; }
    // The field's name; empty without a field.
    QString title() const;
    catalogue::Alignment alignment() const;

private:
    friend class TDBGrid;
    TColumn(catalogue::TField* field, int width) : field_(field), width_(width) {}

    catalogue::TField* field_;
    int width_;
    bool resizedByUser_ = false;
};

// The data grid: one row per record of the table behind its data source, one column per field,
// a title row and an indicator column. It never edits a cell; with read-only off it only inserts
// (Insert) and deletes (Ctrl+Delete) records.
class TDBGrid : public QAbstractScrollArea {
    Q_OBJECT

public:
    using DrawColumnCellEvent =
        std::function<void(TDBGrid& sender, const TRect& rect, int dataCol, TColumn& column, TGridDrawState state)>;

    static constexpr int kIndicatorWidth = 11;
    static constexpr int kGridLineWidth = 1;
    static constexpr int kClosedColumnWidth = 64;

    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    // `source` must outlive the grid or be replaced first.
    void setDataSource(catalogue::TDataSource* source);
    catalogue::TDataSource* dataSource() const;

    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }
    // Until set, titles use the grid's font.
    void setTitleFont(const QFont& font);
    QFont titleFont() const;

    // Called after the default drawing of every data cell of a repaint, with the whole cell
    // rectangle, while the row's record is the one whose fields are read. Never while the table is
    // closed. It may draw on canvas() but must not move the table or change a record.
    DrawColumnCellEvent OnDrawColumnCell;

    // Given the paths of the local files dropped on the grid by another program, in their order,
    // once the drop is over; its errors go to the error box. Unset, or while the table is closed or
    // cannot be modified, the grid takes no drop.
    std::function<void(const QStringList& fileNames)> OnDropFiles;

    // The off-screen surface of the repaint in progress; raises outside a repaint.
    QPainter& canvas();
    // Fills `rect` with the canvas's brush and writes `field`'s display text (none without a field)
    // in its pen, clipped to `rect`: 2 pixels below the top, 2 from the left, ending 3 before the
    // right edge for right-aligned fields, or centred. `state` is accepted and not used.
    void DefaultDrawDataCell(const TRect& rect, const catalogue::TField* field, TGridDrawState state);
    // The same with the column's field; `dataCol` is not used either.
    void DefaultDrawColumnCell(const TRect& rect, int dataCol, TColumn& column, TGridDrawState state);

    // The canvas's device pixels that `rect` covers: `rect` itself at a device pixel ratio of 1,
    // otherwise scaled with each edge rounded, so that neighbouring rectangles neither overlap nor
    // leave a gap. Raises outside a repaint.
    QRect canvasPixelRect(const TRect& rect);
    // Copies `image` onto the canvas one image pixel per device pixel, its top left corner at the
    // device pixel `topLeft`, within the canvas's clipping. Raises outside a repaint.
    void drawCanvasPixels(const QPoint& topLeft, const QImage& image);

    const std::vector<std::unique_ptr<TColumn>>& columns() const { return columns_; }

    // Heights of a data cell and of a title cell; each row's grid line lies below its cells.
    int rowHeight() const { return rowHeight_; }
    int titleRowHeight() const { return titleRowHeight_; }
    // Data rows that fit wholly into the client area, at least 1.
    int visibleRowCount() const;
    // The table row shown in the first data row.
    int topRow() const { return topRow_; }
    // The cell of column `dataCol` (-1: the indicator) in data row `visibleRow` (-1: the title row).
    TRect cellRect(int dataCol, int visibleRow) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Link;
    enum class Drag { None, Resize, MovePending, Move };
    static constexpr int kTitleRow = -1;
    static constexpr int kNoRow = -2;
    static constexpr int kIndicatorColumn = -1;
    static constexpr int kNoColumn = -2;

    void dataEvent(catalogue::DataEvent event);
    catalogue::TClientDataSet* openTable() const;
    void syncColumns();
    int defaultColumnWidth(const catalogue::TField& field) const;
    void updateMetrics();
    void layoutChanged();
    void adjustTopRow();
    void updateScrollBars();
    int rowPitch() const { return rowHeight_ + kGridLineWidth; }
    int titlePitch() const { return titleRowHeight_ + kGridLineWidth; }
    static int fixedWidth() { return kIndicatorWidth + kGridLineWidth; }
    int columnsWidth() const;
    int columnLeft(int dataCol) const;
    int rowsShown() const;
    int currentVisibleRow() const;
    bool isActiveControl() const;

    void compose(QPainter& painter);
    void drawDataRow(QPainter& painter, int visibleRow, int row, bool current);
    void drawTitleRow(QPainter& painter);
    void drawIndicatorColumn(QPainter& painter, int rows, int currentRow);
    void drawRaisedCell(QPainter& painter, const QRect& cell) const;
    void reportPaintError(const std::exception_ptr& error);
    void forgetPaintError() { paintErrorReported_ = false; }

    // The command of `key` (Qt::Key), with or without Ctrl.
    void giveKeyCommand(catalogue::TClientDataSet& table, int key, bool control);
    void moveUp(catalogue::TClientDataSet& table);
    void moveDown(catalogue::TClientDataSet& table);
    void moveToTopRow(catalogue::TClientDataSet& table);
    void moveToBottomRow(catalogue::TClientDataSet& table);
    void moveToRow(catalogue::TClientDataSet& table, int row);
    void verticalScrollAction(int action);

    int columnAt(int x) const;
    int columnBoundaryAt(int x) const;
    int visibleRowAt(int y) const;
    int moveTargetAt(int x) const;
    void moveColumn(int from, int to);
    void cancelDrag();
    // The local files of a drop that the grid takes; empty when it takes none.
    QStringList filesToTake(const QDropEvent& event) const;

    std::unique_ptr<Link> link_;
    std::vector<std::unique_ptr<TColumn>> columns_;
    std::optional<QFont> titleFont_;
    int rowHeight_ = 0;
    int titleRowHeight_ = 0;
    bool readOnly_ = false;
    int topRow_ = 0;

    QPainter* canvas_ = nullptr;
    QImage shownFrame_;
    QImage composeFrame_;
    bool paintErrorReported_ = false;

    Drag drag_ = Drag::None;
    int dragColumn_ = -1;
    int dragStartX_ = 0;
    int dragStartWidth_ = 0;
    int moveTarget_ = -1;
    int wheelRemainder_ = 0;
};

}  // namespace controls
