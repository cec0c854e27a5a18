/*
 * Moves a window so that its frame, title bar included, lies within a screen's available area as
 * far as it fits. An event filter does this at the first show and again whenever the frame margins
 * change, since a window system may add the frame only after showing. fittedPosition is the
 * geometry alone and touches no window.
 */
#include "controls/ScreenPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace controls {

namespace {

// A window at least as long as the area starts at its edge; this also keeps the clamp's bounds in
// order. Otherwise, with an area of 0 to 1920, length 400 and start 1700 give 1520.
int fittedStart(int start, int length, int areaStart, int areaLength) {
    if (length >= areaLength) return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

// The window is the parent and deletes this object, so window_ needs no separate lifetime care.
class OpeningPlacement : public QObject {
public:
    explicit OpeningPlacement(QWidget& window) : QObject(&window), window_(window) { window_.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::Show:
            if (!shown_) {
                shown_ = true;
                fit();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Only the frame's arrival counts: a window the user moves is left where it is put.
            if (shown_ && frameMargins(window_) != margins_) fit();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        // Recorded before the move below, whose own Move event then finds equal margins and does
        // not fit again.
        margins_ = frameMargins(window_);
        if (window_.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
        const QRect frame = window_.frameGeometry();
        // screenAt gives null for a point on no screen, hence the fallbacks.
        QScreen* screen = QGuiApplication::screenAt(frame.center());
        if (screen == nullptr) screen = QGuiApplication::screenAt(frame.topLeft());
        if (screen == nullptr) screen = window_.screen();
        if (screen == nullptr) return;
        const QPoint position = fittedPosition(frame, screen->availableGeometry());
        if (position != frame.topLeft()) window_.move(position);
    }

    QWidget& window_;
    bool shown_ = false;
    QMargins margins_;
};

}  // namespace

QPoint fittedPosition(const QRect& frame, const QRect& available) {
    return {fittedStart(frame.left(), frame.width(), available.left(), available.width()),
            fittedStart(frame.top(), frame.height(), available.top(), available.height())};
}

void keepOnScreenWhenOpening(QWidget& window) { new OpeningPlacement(window); }

}  // namespace controls
