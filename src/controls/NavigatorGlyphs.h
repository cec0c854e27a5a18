#pragma once

class QPainter;
class QPalette;
class QPoint;

namespace controls {

// The pictures of the navigator's buttons, in the order of TDBNavigator::NavigateButton:
// bar and left triangle, left triangle, right triangle, right triangle and bar, plus, minus,
// up triangle, check mark, cross, circular arrow.
enum class NavigatorGlyph { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };

// Paints `glyph` centred on `centre`: in the button text colour when enabled, embossed in the
// palette's grey shades when disabled.
void drawNavigatorGlyph(QPainter& painter, QPoint centre, NavigatorGlyph glyph, bool enabled, const QPalette& palette);

}  // namespace controls
