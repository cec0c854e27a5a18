#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace controls {

// Where a window whose frame is `frame` goes to lie wholly inside `available`: where it is when it
// fits, otherwise moved the least distance. A frame wider or higher than the area is put against the
// area's left or top edge, so that its caption stays within reach.
QPoint fittedPosition(const QRect& frame, const QRect& available);

// Keeps the top-level `window` wholly on the available area of its screen as it opens: when it is
// first shown, and again when a window manager's frame, known only later, makes it overhang. A
// window that fits keeps its place; one that is maximised, minimised or full screen is left alone.
void keepOnScreenWhenOpening(QWidget& window);

}  // namespace controls
