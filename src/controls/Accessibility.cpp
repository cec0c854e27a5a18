/*
 * Describes the data-bound controls to assistive technology through Qt's accessibility interfaces.
 * accessibleControl() is the factory that gives a navigator, grid, label or picture view its
 * interface. Buttons and grid cells are no widgets, so their owners make interfaces for them on
 * demand and keep them in OwnedChildren, under keys that always lead back to the same object.
 * Answers are worked out from the live control and its table when asked; only the grid remembers
 * something, its last shape and current row, to tell what changed. The accessible...Changed()
 * functions at the end send the events, and find these interfaces only if
 * installAccessibleInterfaces() ran before Qt first made one for the control.
 */
#include "controls/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "AccessibleControls.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataSource.h"
#include "catalogue/TField.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "controls/TDBText.h"
#include "picture/Picture.h"

namespace controls {

namespace {

// Malformed UTF-8 becomes replacement characters rather than an error, which matters because a
// stored name need not be UTF-8.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Null for a null widget, and also while the top-level window has no native window yet.
QWindow* windowOf(const QWidget* widget) {
    const QWidget* topLevel = widget != nullptr ? widget->window() : nullptr;
    return topLevel != nullptr ? topLevel->windowHandle() : nullptr;
}

// Children that are no widgets of their own are registered with Qt's accessibility cache, which
// owns them from then on; the control's interface deletes them when it goes.
class OwnedChildren {
public:
    OwnedChildren() = default;
    // A copy would hold the same ids and delete the same children a second time.
    OwnedChildren(const OwnedChildren&) = delete;
    OwnedChildren& operator=(const OwnedChildren&) = delete;
    ~OwnedChildren() { clear(); }

    // `make` runs only when `key` has no child yet. Later calls return the same object, which
    // pointer comparisons such as NavigatorAccessible::indexOfChild() rely on.
    template <typename Make>
    QAccessibleInterface* get(qint64 key, Make make) {
        if (const auto found = ids_.constFind(key); found != ids_.constEnd())
            return QAccessible::accessibleInterface(*found);
        QAccessibleInterface* child = make();
        // The id is kept rather than the pointer, because the cache owns the object and finds and
        // deletes it by id.
        ids_.insert(key, QAccessible::registerAccessibleInterface(child));
        return child;
    }
    void clear() {
        // These children return null from object(), so Qt has no QObject whose end would remove
        // them; without this loop they would stay in the cache. Pointers handed out earlier are
        // invalid afterwards.
        for (const QAccessible::Id id : std::as_const(ids_)) QAccessible::deleteAccessibleInterface(id);
        ids_.clear();
    }

private:
    QHash<qint64, QAccessible::Id> ids_;
};

// ---- navigator

class NavigatorButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    NavigatorButtonAccessible(TDBNavigator* navigator, TDBNavigator::NavigateButton button)
        : navigator_(navigator), button_(button) {}

    // The QPointer turns null when the navigator is destroyed, so an interface that outlives it
    // answers as invalid instead of reaching into a dead widget.
    bool isValid() const override { return !navigator_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(navigator_); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Looks the navigator's interface up in Qt's cache instead of storing a pointer to it; null
    // once the navigator is gone.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(navigator_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? TDBNavigator::buttonName(button_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (navigator_.isNull()) return {};
        // buttonRect() is in the navigator's coordinates while Qt expects screen coordinates. Only
        // the corner needs mapping, as the size stays the same.
        const QRect local = navigator_->buttonRect(button_);
        return QRect(navigator_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::PushButton; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (navigator_.isNull()) {
            state.invalid = true;
            return state;
        }
        // A button counts as disabled when its own command is unavailable or when the whole
        // navigator is disabled.
        state.disabled = !navigator_->isButtonEnabled(button_) || !navigator_->isEnabled();
        state.invisible = !navigator_->isVisible();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast must come before the conversion to void*: the action interface is a second base
        // class with its own address inside the object, which a plain `this` would miss.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // The command runs once the request has been answered: a command may open a box (the delete
    // confirmation, an error), which must not keep the assistive technology waiting for its reply.
    void doAction(const QString& actionName) override {
        if (actionName != pressAction() || navigator_.isNull()) return;
        // The lambda copies the navigator pointer and the button instead of capturing `this`,
        // since this interface may be deleted before the queued call runs. With the navigator as
        // context, Qt drops the call if the navigator is destroyed first.
        QMetaObject::invokeMethod(
            navigator_, [navigator = navigator_, button = button_] { navigator->press(button); }, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TDBNavigator> navigator_;
    TDBNavigator::NavigateButton button_;
};

// Replaces the children that QAccessibleWidget would find by the drawn buttons. A child's index is
// the numeric value of its NavigateButton, so the enumeration has to run from 0 to buttonCount - 1
// without gaps.
class NavigatorAccessible : public QAccessibleWidget {
public:
    explicit NavigatorAccessible(TDBNavigator* navigator) : QAccessibleWidget(navigator, QAccessible::ToolBar) {}

    int childCount() const override { return TDBNavigator::buttonCount; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= TDBNavigator::buttonCount) return nullptr;
        return button(static_cast<TDBNavigator::NavigateButton>(index));
    }
    // Compares addresses, which works because child() returns the cached object for an index.
    // Buttons not asked for before are created on the way.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int index = 0; index < TDBNavigator::buttonCount; ++index)
            if (this->child(index) == child) return index;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates, buttonRect() answers in the navigator's own.
        const QPoint local = navigator()->mapFromGlobal(QPoint(x, y));
        for (int index = 0; index < TDBNavigator::buttonCount; ++index)
            if (navigator()->buttonRect(static_cast<TDBNavigator::NavigateButton>(index)).contains(local))
                return child(index);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    // Also used by accessibleButtonsChanged(), so that a state event names the same object that
    // clients got from child().
    QAccessibleInterface* button(TDBNavigator::NavigateButton which) const {
        return buttons_.get(which, [&] { return new NavigatorButtonAccessible(navigator(), which); });
    }

private:
    TDBNavigator* navigator() const { return static_cast<TDBNavigator*>(widget()); }

    // Mutable because the const queries create buttons when they are first asked for.
    mutable OwnedChildren buttons_;
};

// ---- grid

class GridAccessible;

// A cell of the grid: in the title row (`row` -1, a column header) or of a record's row. Cells are
// places, not values: each reads its text when asked, so they stay right while the records change.
class GridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // Stores only the place; whether the table still has such a row and column is checked by
    // isValid() at each use.
    GridCellAccessible(TDBGrid* grid, int row, int column) : grid_(grid), row_(row), column_(column) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(grid_); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override {
        // A column header is not offered as a table cell: its row of -1 would be no valid row
        // index to a client.
        if (type == QAccessible::TableCellInterface && row_ >= 0)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    int row() const { return row_; }
    int column() const { return column_; }

private:
    catalogue::TClientDataSet* openTable() const;
    // The row's place among the grid's data rows on the screen, if it is shown.
    std::optional<int> visibleRow() const;

    QPointer<TDBGrid> grid_;
    int row_;
    int column_;
};

class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Remembers the starting state, so that the first gridChanged() reports only what changed
    // after this interface was made.
    explicit GridAccessible(TDBGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) { remember(); }

    // The single test for a usable table: null without a grid, data source or table, and also
    // while the table is closed. Callers then report an empty grid. Static so that cells can use
    // it with their own, possibly null, grid pointer.
    static catalogue::TClientDataSet* openTable(const TDBGrid* grid) {
        if (grid == nullptr || grid->dataSource() == nullptr) return nullptr;
        catalogue::TClientDataSet* table = grid->dataSource()->dataSet();
        return table != nullptr && table->active() ? table : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Children: the column headers, then the cells row by row.
    int childCount() const override { return columnCount() * (rowCount() + 1); }
    // Row -1 comes first, hence the minus one. With 3 columns, indexes 0 to 2 are the headers, and
    // index 7 gives row 7 / 3 - 1 = 1 and column 7 % 3 = 1. indexOfChild() reverses it: (1 + 1) *
    // 3 + 1 = 7.
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
        return cell(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = dynamic_cast<const GridCellAccessible*>(child);
        // A cell of another grid, or one whose row or column no longer exists, has no index here.
        if (cell == nullptr || cell->parent() != this || !cell->isValid()) return -1;
        return (cell->row() + 1) * columnCount() + cell->column();
    }
    // Only the cells on the screen can be under the point.
    QAccessibleInterface* childAt(int x, int y) const override {
        if (columnCount() == 0) return nullptr;
        const QPoint point = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        // Near the end of the table fewer rows remain than fit: with 20 rows, top row 15 and room
        // for 10, only 5 are tested. The loop starts at -1 to include the title row.
        const int rowsShown = std::min(grid()->visibleRowCount(), rowCount() - grid()->topRow());
        for (int shown = -1; shown < rowsShown; ++shown) {
            for (int column = 0; column < columnCount(); ++column) {
                const TRect rect = grid()->cellRect(column, shown);
                // Right and bottom edges are exclusive, so a point on the border between two cells
                // belongs to just one of them.
                if (point.x() >= rect.Left && point.x() < rect.Right && point.y() >= rect.Top &&
                    point.y() < rect.Bottom)
                    return cell(shown < 0 ? -1 : grid()->topRow() + shown, column);
            }
        }
        return nullptr;
    }
    // Keyboard focus belongs to the grid as a whole; the first cell of the current row stands in
    // for it. There is none without a current record.
    QAccessibleInterface* focusChild() const override {
        const catalogue::TClientDataSet* table = openTable(grid());
        if (!grid()->hasFocus() || table == nullptr || table->currentRow() < 0 || columnCount() == 0) return nullptr;
        return cell(table->currentRow(), 0);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Takes data rows only. The headers are reached through child() or a cell's
    // columnHeaderCells().
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
        return cell(row, column);
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (const int row : selectedRows())
            for (int column = 0; column < columnCount(); ++column) cells << cell(row, column);
        return cells;
    }
    QString columnDescription(int column) const override {
        // Checked before the cast below, which would turn a negative column into a huge index.
        if (column < 0 || column >= columnCount()) return {};
        return grid()->columns()[static_cast<std::size_t>(column)]->title();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    // Zero while the table is closed, even if the grid has columns, which also makes childCount()
    // zero.
    int columnCount() const override {
        return openTable(grid()) != nullptr ? static_cast<int>(grid()->columns().size()) : 0;
    }
    int rowCount() const override {
        const catalogue::TClientDataSet* table = openTable(grid());
        return table != nullptr ? table->rowCount() : 0;
    }
    QList<int> selectedColumns() const override { return {}; }
    // Selection means the current record, so the list holds one row or none. The other selection
    // queries build on this one.
    QList<int> selectedRows() const override {
        const catalogue::TClientDataSet* table = openTable(grid());
        if (table == nullptr || table->currentRow() < 0) return {};
        return {table->currentRow()};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    // The current record follows the grid's keys and clicks only.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Qt passes the model change events sent for the grid on to this method. The cells are dropped
    // here and made again when next asked for.
    void modelChange(QAccessibleTableModelChangeEvent*) override { cells_.clear(); }

    // Tells the listeners what changed since the last call: the table's shape, or the current row.
    void gridChanged() {
        // Copied first, because remember() overwrites both values.
        const Shape before = shape_;
        const int currentBefore = currentRow_;
        remember();
        if (shape_ != before) {
            // The reset goes out before the events about the current row: handling it deletes the
            // cached cells, so the cell for the focus event has to be fetched afterwards.
            QAccessibleTableModelChangeEvent reset(grid(), QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&reset);
        }
        // No selection event when the table has lost its current record, nor when only the shape
        // changed and the row number stayed the same.
        if (currentRow_ != currentBefore && currentRow_ >= 0 && columnCount() > 0) {
            QAccessibleEvent selection(grid(), QAccessible::Selection);
            QAccessible::updateAccessibility(&selection);
            // Without this test, a record change in an unfocused grid would announce focus there.
            // The event carries the cell's interface, as a cell has no QObject to name.
            if (grid()->hasFocus()) {
                QAccessibleEvent focus(cell(currentRow_, 0), QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        }
    }

private:
    // What the cells' places depend on: the number of rows and the columns' fields in order.
    // Changed values leave it equal, while a moved column makes it differ. The field pointers
    // serve for comparison only and are not followed.
    struct Shape {
        int rows = 0;
        std::vector<const catalogue::TField*> fields;
        bool operator==(const Shape&) const = default;
    };

    TDBGrid* grid() const { return static_cast<TDBGrid*>(widget()); }

    void remember() {
        Shape shape;
        shape.rows = rowCount();
        // A closed table leaves the list empty, so opening or closing a table under a grid with
        // columns changes the shape.
        if (openTable(grid()) != nullptr)
            for (const auto& column : grid()->columns()) shape.fields.push_back(column->field());
        // Cells are deleted only when the shape differs; a mere move to another record keeps them,
        // and clients' pointers to them stay valid.
        if (shape != shape_) cells_.clear();
        shape_ = std::move(shape);
        const catalogue::TClientDataSet* table = openTable(grid());
        currentRow_ = table != nullptr ? table->currentRow() : -1;
    }

    QAccessibleInterface* cell(int row, int column) const {
        // Row + 1 fills the upper 32 bits and the column the lower ones, so no two cells share a
        // key. Header column 2 gets key 2; row 4, column 2 gets 5 * 2^32 + 2 = 21474836482.
        // Widening the row before the shift keeps it from overflowing an int.
        const qint64 key = (static_cast<qint64>(row + 1) << 32) | static_cast<quint32>(column);
        return cells_.get(key, [&] { return new GridCellAccessible(grid(), row, column); });
    }

    mutable OwnedChildren cells_;
    Shape shape_;
    int currentRow_ = -1;
};

catalogue::TClientDataSet* GridCellAccessible::openTable() const { return GridAccessible::openTable(grid_); }

// A non-null table implies a live grid, so `grid_` can be followed after that test. A header, with
// row -1, is valid even when the open table has no records.
bool GridCellAccessible::isValid() const {
    const catalogue::TClientDataSet* table = openTable();
    return table != nullptr && column_ < static_cast<int>(grid_->columns().size()) && row_ < table->rowCount();
}

QString GridCellAccessible::text(QAccessible::Text t) const {
    catalogue::TClientDataSet* table = openTable();
    if (t != QAccessible::Name || !isValid()) return {};
    const TColumn& column = *grid_->columns()[static_cast<std::size_t>(column_)];
    if (row_ < 0) return column.title();
    if (column.field() == nullptr) return {};
    // Makes the table read this row's values until the function returns, without moving the
    // current record or raising an event. The text is fetched inside that scope; outside it,
    // displayText() would give the current record's value.
    const catalogue::TClientDataSet::ReadRowScope reading(*table, row_);
    return fromUtf8(column.field()->displayText());
}

std::optional<int> GridCellAccessible::visibleRow() const {
    if (!isValid()) return std::nullopt;
    if (row_ < 0) return -1;
    const int shown = row_ - grid_->topRow();
    // Negative results must be refused: with top row 10, row 9 gives -1, which would otherwise
    // pass for the title row. Row 12 gives 2, its place on the screen.
    if (shown < 0 || shown >= grid_->visibleRowCount()) return std::nullopt;
    return shown;
}

QRect GridCellAccessible::rect() const {
    const std::optional<int> shown = visibleRow();
    if (!shown) return {};
    const TRect cell = grid_->cellRect(column_, *shown);
    // TRect's right and bottom are exclusive, but QRect's corner constructor includes its second
    // point, hence the minus ones: left 10 and right 60 become 10 to 59, 50 wide. The intersection
    // cuts off what is scrolled out of view.
    const QRect local = QRect(QPoint(cell.Left, cell.Top), QPoint(cell.Right - 1, cell.Bottom - 1))
                            .intersected(grid_->viewport()->rect());
    if (local.isEmpty()) return {};
    return QRect(grid_->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State GridCellAccessible::state() const {
    QAccessible::State state;
    // Returns before the grid is used below, since an invalid cell may have lost its grid.
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    // A valid cell that is scrolled away has an empty rectangle and so counts as invisible and off
    // screen, though it can still be asked for its text.
    state.invisible = rect().isEmpty() || !grid_->isVisible();
    state.offscreen = state.invisible;
    state.readOnly = true;
    if (row_ >= 0) {
        state.selectable = true;
        state.selected = isSelected();
    }
    return state;
}

bool GridCellAccessible::isSelected() const {
    const catalogue::TClientDataSet* table = openTable();
    // The test of `row_` matters: without a current record currentRow() is -1, which would match a
    // header's row.
    return table != nullptr && row_ >= 0 && table->currentRow() == row_;
}

QList<QAccessibleInterface*> GridCellAccessible::columnHeaderCells() const {
    QAccessibleInterface* grid = parent();
    if (grid == nullptr || !isValid()) return {};
    // The grid's first children are its column headers, so the column number is also the header's
    // child index.
    return {grid->child(column_)};
}

// ---- labels and picture view

class TextAccessible : public QAccessibleWidget {
public:
    explicit TextAccessible(TDBText* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    // The name is the text shown; the description says which field it comes from.
    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const TDBText*>(widget());
        if (t == QAccessible::Name) return label->text();
        if (t == QAccessible::Description) return label->dataField();
        return QAccessibleWidget::text(t);
    }
};

class PictureAccessible : public QAccessibleWidget {
public:
    explicit PictureAccessible(TDBImage* view) : QAccessibleWidget(view, QAccessible::Graphic) {}

    // Named after the field it shows; the description gives the picture's size.
    QString text(QAccessible::Text t) const override {
        const auto* view = static_cast<const TDBImage*>(widget());
        if (t == QAccessible::Name) return view->dataField();
        if (t == QAccessible::Description) {
            const QSize size = view->pictureSize();
            // Empty means that the width or the height is not positive. Otherwise a picture of 640
            // by 480 is described as "640 x 480 pixels".
            if (size.isEmpty()) return QStringLiteral("No picture");
            return QStringLiteral("%1 x %2 pixels").arg(size.width()).arg(size.height());
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt calls this with an object that needs an interface and takes ownership of the result. Null
// declines the object, so that other factories can supply one. The class name is ignored, as
// qobject_cast also accepts derived classes.
QAccessibleInterface* accessibleControl(const QString&, QObject* object) {
    if (auto* navigator = qobject_cast<TDBNavigator*>(object)) return new NavigatorAccessible(navigator);
    if (auto* grid = qobject_cast<TDBGrid*>(object)) return new GridAccessible(grid);
    if (auto* label = qobject_cast<TDBText*>(object)) return new TextAccessible(label);
    if (auto* view = qobject_cast<TDBImage*>(object)) return new PictureAccessible(view);
    return nullptr;
}

}  // namespace

void installAccessibleInterfaces() {
    // The initialiser of a local static runs once, so repeated calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleControl);
        return true;
    }();
    (void)installed;
}

// `before` holds the buttons' enabled states before the change, indexed by NavigateButton; the
// navigator must already have its new ones when this is called.
void accessibleButtonsChanged(TDBNavigator& navigator, const std::array<bool, TDBNavigator::buttonCount>& before) {
    // With no assistive technology listening, no interfaces are created and no events are sent.
    if (!QAccessible::isActive()) return;
    auto* accessible = dynamic_cast<NavigatorAccessible*>(QAccessible::queryAccessibleInterface(&navigator));
    if (accessible == nullptr) return;
    for (int index = 0; index < TDBNavigator::buttonCount; ++index) {
        const auto button = static_cast<TDBNavigator::NavigateButton>(index);
        if (navigator.isButtonEnabled(button) == before[static_cast<std::size_t>(index)]) continue;
        QAccessible::State changed;
        // Marks which state bit changed, not its new value; a listener reads that from the
        // button's state().
        changed.disabled = true;
        QAccessibleStateChangeEvent event(accessible->button(button), changed);
        QAccessible::updateAccessibility(&event);
    }
}

void accessibleGridChanged(TDBGrid& grid) {
    if (!QAccessible::isActive()) return;
    // The remembered shape and row move on only here, so after calls skipped while accessibility
    // was inactive, the next one reports the accumulated difference once.
    if (auto* accessible = dynamic_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(&grid)))
        accessible->gridChanged();
}

void accessibleTextChanged(TDBText& label) {
    if (!QAccessible::isActive()) return;
    // A name change, because TextAccessible gives the shown text as the label's name.
    QAccessibleEvent event(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace controls
