/*
 * Lays out a parent's child controls either by alignment, stacked from the top or filling what is
 * left below, or by anchors to the parent's edges. Adding a control records its geometry and the
 * parent's size at that moment. Each later setGeometry computes anchored places from that record
 * rather than from the last placement, so repeated resizing adds up no rounding errors. The layout
 * owns its items until takeAt hands one out.
 */
#include "controls/TAlignLayout.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QWidget>

#include <algorithm>

namespace controls {

namespace {

// One axis of an anchored control: where it starts and how long it is.
struct Span {
    int start;
    int length;
};

// With start 10, length 50 and a designed parent of 100, the far distance is 40. In a parent of
// 160, both edges give length 110, the far edge alone gives start 70, and neither edge gives (70 *
// 160 / 100 - 50) / 2 = 31.
Span anchoredSpan(int start, int length, int designedParent, int parent, bool nearEdge, bool farEdge) {
    const int farDistance = designedParent - (start + length);
    if (nearEdge && farEdge) return {start, std::max(0, parent - start - farDistance)};
    if (nearEdge) return {start, length};
    if (farEdge) return {parent - farDistance - length, length};
    // Neither edge: the centre keeps its relative place.
    if (designedParent <= 0) return {start, length};
    const long long centre2 = 2LL * start + length;  // twice the centre, to stay in integers
    return {static_cast<int>((centre2 * parent / designedParent - length) / 2), length};
}

}  // namespace

TAlignLayout::TAlignLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    setSizeConstraint(QLayout::SetNoConstraint);
}

TAlignLayout::~TAlignLayout() {
    for (const Entry& entry : entries_) delete entry.item;
}

// The control must already have its designed geometry, and the parent its designed size, because
// both are recorded here.
void TAlignLayout::addControl(QWidget* control, TAlign align, TAnchors anchors) {
    addChildWidget(control);
    const QSize parentSize = parentWidget() != nullptr ? parentWidget()->size() : QSize();
    entries_.append({new QWidgetItem(control), align, anchors, control->geometry(), parentSize});
    invalidate();
}

QRect TAlignLayout::alignArea(const QWidget& parent) {
    const QRect whole = parent.rect();
    if (qobject_cast<const QGroupBox*>(&parent) == nullptr) return whole;
    const int top = QFontMetrics(parent.font()).size(Qt::TextSingleLine, QStringLiteral("0")).height() + 2;
    // QRect's right() and bottom() name the last pixel inside, so the two corners can be built
    // from them directly.
    return QRect(QPoint(whole.left() + 2, whole.top() + top), QPoint(whole.right() - 2, whole.bottom() - 2));
}

void TAlignLayout::addItem(QLayoutItem* item) {
    QWidget* widget = item->widget();
    const QSize parentSize = parentWidget() != nullptr ? parentWidget()->size() : QSize();
    // Left and top anchors keep the widget at the position and size it has now.
    entries_.append(
        {item, TAlign::alNone, akLeft | akTop, widget != nullptr ? widget->geometry() : QRect(), parentSize});
    invalidate();
}

QLayoutItem* TAlignLayout::itemAt(int index) const {
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* TAlignLayout::takeAt(int index) {
    if (index < 0 || index >= entries_.size()) return nullptr;
    // The item now belongs to the caller; the destructor no longer sees it.
    QLayoutItem* item = entries_.takeAt(index).item;
    invalidate();
    return item;
}

int TAlignLayout::count() const { return static_cast<int>(entries_.size()); }

// Answering with the present size means the layout never asks the parent to grow or shrink.
QSize TAlignLayout::sizeHint() const { return parentWidget() != nullptr ? parentWidget()->size() : QSize(); }

QSize TAlignLayout::minimumSize() const { return QSize(0, 0); }

QRect TAlignLayout::anchoredGeometry(const Entry& entry, QSize parentSize) const {
    const QRect& d = entry.designed;
    const Span x = anchoredSpan(d.x(), d.width(), entry.designedParent.width(), parentSize.width(),
                                (entry.anchors & akLeft) != 0, (entry.anchors & akRight) != 0);
    const Span y = anchoredSpan(d.y(), d.height(), entry.designedParent.height(), parentSize.height(),
                                (entry.anchors & akTop) != 0, (entry.anchors & akBottom) != 0);
    return QRect(x.start, y.start, x.length, y.length);
}

void TAlignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    QWidget* parent = parentWidget();
    if (parent == nullptr) return;
    const QRect area = alignArea(*parent);
    int top = area.top();
    // The top-aligned controls go first, as their heights decide where the client area begins.
    // Hidden ones take no room.
    for (const Entry& entry : entries_) {
        QWidget* control = entry.item->widget();
        if (entry.align != TAlign::alTop || control == nullptr || control->isHidden()) continue;
        const int height = control->height();
        control->setGeometry(area.left(), top, std::max(0, area.width()), height);
        top += height;
    }
    for (const Entry& entry : entries_) {
        QWidget* control = entry.item->widget();
        if (entry.align != TAlign::alClient || control == nullptr || control->isHidden()) continue;
        // bottom() is the last row inside, hence the + 1: an area of rows 0 to 99 with 30 used
        // leaves 70.
        control->setGeometry(area.left(), top, std::max(0, area.width()), std::max(0, area.bottom() + 1 - top));
    }
    for (const Entry& entry : entries_) {
        QWidget* control = entry.item->widget();
        if (entry.align != TAlign::alNone || control == nullptr) continue;
        // Anchors were measured against the whole parent, so its full size is used here and not
        // the align area. Hidden controls are placed too.
        control->setGeometry(anchoredGeometry(entry, parent->size()));
    }
}

}  // namespace controls
