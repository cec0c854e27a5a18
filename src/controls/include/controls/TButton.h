#pragma once

#include <QPushButton>

namespace controls {

// A push button as the window's two buttons behave: it takes the focus by Tab and by a left click
// only (a right or middle click leaves the focus where it is, so that the grid does not cancel a
// new record), and Enter or Return presses it while it has the focus, as Space does.
class TButton : public QPushButton {
    Q_OBJECT

public:
    explicit TButton(const QString& caption, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace controls
