/*
 * A push button that takes the focus itself on a left press, drops the press if that reports an
 * error, and also clicks on Enter.
 */
#include "controls/TButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "controls/TApplication.h"

namespace controls {

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setFocusPolicy(Qt::TabFocus);
}

void TButton::mousePressEvent(QMouseEvent* event) {
    if (!TApplication::takeFocusOnLeftPress(*this, *event)) return;
    QPushButton::mousePressEvent(event);
}

void TButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // A held Enter key clicks once; its repeats are swallowed.
        if (!event->isAutoRepeat()) click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace controls
