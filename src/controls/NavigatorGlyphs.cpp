#include "NavigatorGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace controls {
namespace {

// Triangles are filled column by column (or row by row) so that they stay crisp and symmetric:
// the apex is one pixel, each step towards the base adds a pixel on both sides.
constexpr int kTriangleDepth = 5;

void leftTriangle(QPainter& p, int apexX, int cy, const QColor& colour) {
    for (int i = 0; i < kTriangleDepth; ++i) p.fillRect(apexX + i, cy - i, 1, 2 * i + 1, colour);
}

void rightTriangle(QPainter& p, int apexX, int cy, const QColor& colour) {
    for (int i = 0; i < kTriangleDepth; ++i) p.fillRect(apexX - i, cy - i, 1, 2 * i + 1, colour);
}

void upTriangle(QPainter& p, int cx, int apexY, const QColor& colour) {
    for (int i = 0; i < kTriangleDepth; ++i) p.fillRect(cx - i, apexY + i, 2 * i + 1, 1, colour);
}

void bar(QPainter& p, int x, int cy, const QColor& colour) {
    p.fillRect(x, cy - (kTriangleDepth - 1), 2, 2 * kTriangleDepth - 1, colour);
}

void strokes(QPainter& p, const QPainterPath& path, const QColor& colour) {
    QPen pen(colour, 2);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.strokePath(path, pen);
}

void drawShape(QPainter& p, int cx, int cy, NavigatorGlyph glyph, const QColor& colour) {
    switch (glyph) {
    case NavigatorGlyph::First:
        bar(p, cx - 4, cy, colour);
        leftTriangle(p, cx - 1, cy, colour);
        break;
    case NavigatorGlyph::Prior:
        leftTriangle(p, cx - 2, cy, colour);
        break;
    case NavigatorGlyph::Next:
        rightTriangle(p, cx + 2, cy, colour);
        break;
    case NavigatorGlyph::Last:
        rightTriangle(p, cx + 1, cy, colour);
        bar(p, cx + 3, cy, colour);
        break;
    case NavigatorGlyph::Insert:
        p.fillRect(cx - 5, cy - 1, 10, 2, colour);
        p.fillRect(cx - 1, cy - 5, 2, 10, colour);
        break;
    case NavigatorGlyph::Delete:
        p.fillRect(cx - 5, cy - 1, 10, 2, colour);
        break;
    case NavigatorGlyph::Edit:
        upTriangle(p, cx, cy - 2, colour);
        break;
    case NavigatorGlyph::Post: {
        QPainterPath tick;
        tick.moveTo(cx - 4.5, cy - 0.5);
        tick.lineTo(cx - 1.5, cy + 2.5);
        tick.lineTo(cx + 4.5, cy - 3.5);
        strokes(p, tick, colour);
        break;
    }
    case NavigatorGlyph::Cancel: {
        QPainterPath cross;
        cross.moveTo(cx - 3.5, cy - 3.5);
        cross.lineTo(cx + 3.5, cy + 3.5);
        cross.moveTo(cx + 3.5, cy - 3.5);
        cross.lineTo(cx - 3.5, cy + 3.5);
        strokes(p, cross, colour);
        break;
    }
    case NavigatorGlyph::Refresh: {
        // Three quarters of a circle running clockwise from the top, ending in an arrow head
        // at the left that points up, the way the arc runs.
        QPainterPath arc;
        const QRectF circle(cx - 4, cy - 3, 8, 8);
        arc.arcMoveTo(circle, 90);
        arc.arcTo(circle, 90, -270);
        QPen pen(colour, 2);
        pen.setCapStyle(Qt::FlatCap);
        p.strokePath(arc, pen);
        for (int i = 0; i < 3; ++i) p.fillRect(cx - 4 - i, cy - 2 + i, 2 * i + 2, 1, colour);
        break;
    }
    }
}

}  // namespace

void drawNavigatorGlyph(QPainter& painter, QPoint centre, NavigatorGlyph glyph, bool enabled, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, glyph == NavigatorGlyph::Refresh);
    if (enabled) {
        drawShape(painter, centre.x(), centre.y(), glyph, palette.color(QPalette::Active, QPalette::ButtonText));
    } else {
        // The classic disabled look: a light copy one pixel down and right under a grey one.
        drawShape(painter, centre.x() + 1, centre.y() + 1, glyph, palette.color(QPalette::Light));
        drawShape(painter, centre.x(), centre.y(), glyph, palette.color(QPalette::Dark));
    }
    painter.restore();
}

}  // namespace controls
