#pragma once

#include <QPointer>
#include <QWidget>

namespace controls {

// A horizontal bar that the user drags with the left mouse button to change the height of the
// control above it. During the drag only a checkered band shows where the bar will go; the
// control changes on release. Esc ends a drag without a change. The parent's layout must keep
// the control's new height (the splitter resizes the control, then invalidates that layout).
class TSplitter : public QWidget {
    Q_OBJECT

public:
    explicit TSplitter(QWidget* parent = nullptr);
    ~TSplitter() override;

    // The control whose height the splitter changes; it shares the splitter's parent.
    void setControl(QWidget* controlAbove);
    QWidget* control() const { return control_; }

    // A drag that would leave the control this high or lower collapses it to 0.
    int minSize() const { return 30; }
    // The highest the control may become: the rest of the parent keeps minSize().
    int maxSize() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The control's height `height` held between the limits, without collapsing.
    int heldHeight(int height) const;
    // The height a drag gives: at most maxSize(), and 0 for minSize() or less.
    int draggedHeight(int height) const;
    void showBand();
    void endDrag();
    void applyHeight(int height);

    QPointer<QWidget> control_;
    QPointer<QWidget> band_;
    bool dragging_ = false;
    int heightAtPress_ = 0;
    qreal pressY_ = 0;
    int newHeight_ = 0;
};

}  // namespace controls
