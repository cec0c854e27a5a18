#pragma once

#include <QBasicTimer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

namespace catalogue {
class TDataSource;
}

namespace controls {

// A bar of ten buttons that move through the table bound to its data source and start its record
// operations. The bar paints and handles its buttons itself; it never takes the keyboard focus,
// so clicking it leaves the focus where it was. Errors of the table's operations go to the
// application's error box. Resting the pointer on a button shows its name as a tool tip.
class TDBNavigator : public QWidget {
    Q_OBJECT

public:
    enum NavigateButton { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
    static constexpr int buttonCount = 10;

    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    // `source` must outlive the navigator or be replaced first.
    void setDataSource(catalogue::TDataSource* source);
    catalogue::TDataSource* dataSource() const;

    // The button's name, "First" to "Refresh": what assistive technology reads and its tool tip says.
    static QString buttonName(NavigateButton button);
    // Where the button lies in the bar's coordinates.
    QRect buttonRect(NavigateButton button) const;
    // Enabled by the table's state (all disabled while the table is closed or absent).
    bool isButtonEnabled(NavigateButton button) const;
    // Gives the button's command as a click on it does, if it is enabled; errors go to the error box.
    void press(NavigateButton button);

    QSize sizeHint() const override;

    // Widths of the buttons sharing `barWidth`: each gets barWidth / 10; the remainder goes one
    // pixel at a time to buttons spread evenly over the bar, the middle one first.
    static std::array<int, buttonCount> buttonWidths(int barWidth);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Link;

    void updateButtons();
    int buttonAt(QPoint position) const;
    void endPress();
    // Gives the button's command; the delete command asks first.
    void giveCommand(NavigateButton button);
    bool confirmDelete();

    std::unique_ptr<Link> link_;
    std::array<bool, buttonCount> enabled_{};
    // The button held down with the left mouse button, or -1.
    int pressed_ = -1;
    bool pointerOverPressed_ = false;
    // The first repeat has come; the later ones follow at the shorter interval.
    bool repeating_ = false;
    QBasicTimer repeatTimer_;
};

}  // namespace controls
