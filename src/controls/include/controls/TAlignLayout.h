#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

namespace controls {

// How a control sits in its parent. alTop controls stack from the top of the align area in the
// order they were added, each across the full width and keeping its own height; an alClient
// control fills what remains.
enum class TAlign { alNone, alTop, alClient };

// Edges of an alNone control that keep their distance to the same edge of the parent.
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

// Lays out a parent's controls by align and anchors from their designed positions. Nothing is
// derived from size hints: every control keeps the place and size it was given, and the layout
// imposes no minimum size on the parent.
//
// An alTop control's height is read from the control at each layout, so whoever changes it (the
// splitter) resizes the control and then invalidates this layout.
class TAlignLayout : public QLayout {
    Q_OBJECT

public:
    // Installs itself as `parent`'s layout.
    explicit TAlignLayout(QWidget* parent);
    ~TAlignLayout() override;

    // `control` must already have its designed geometry, and the parent its designed size: the
    // anchored distances are taken from them now.
    void addControl(QWidget* control, TAlign align, TAnchors anchors = akLeft | akTop);

    // The area aligned controls share: the parent's whole rectangle, or for a group box the box
    // less 2 at the left, right and bottom and less the text height of "0" in its font plus 2 at
    // the top.
    static QRect alignArea(const QWidget& parent);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        TAlign align;
        TAnchors anchors;
        QRect designed;        // geometry when added
        QSize designedParent;  // the parent's size when added
    };

    QRect anchoredGeometry(const Entry& entry, QSize parentSize) const;

    QList<Entry> entries_;
};

}  // namespace controls
