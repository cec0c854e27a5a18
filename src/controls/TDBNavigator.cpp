/*
 * Draws a bar of record commands for a table and runs them on mouse clicks. The link passes each
 * table notification to updateButtons, which caches what is allowed in enabled_; painting, hit
 * testing and commands read that cache. A left press only records pressed_, and the command is
 * given on release over the same button, or repeatedly by a timer while Prior or Next is held.
 * Commands change the table, whose notifications come back through the link, so a button can be
 * disabled, and its hold ended, by its own command.
 */
#include "controls/TDBNavigator.h"

#include <algorithm>
#include <numeric>

#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolTip>

#include "AccessibleControls.h"
#include "NavigatorGlyphs.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "controls/TApplication.h"

namespace controls {
namespace {

constexpr int kBarHeight = 25;
constexpr int kInitialRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;

// Only single-record moves repeat while held; the other commands run once per click.
bool repeats(int button) { return button == TDBNavigator::nbPrior || button == TDBNavigator::nbNext; }

}  // namespace

// Re-evaluates the buttons on every notification: their state is a pure function of the
// table's mode and flags, so no notification needs to be told apart.
class TDBNavigator::Link : public catalogue::TDataLink {
public:
    explicit Link(TDBNavigator& navigator) : navigator_(navigator) {}
    ~Link() override = default;

    void dataEvent(catalogue::DataEvent, catalogue::TField*) override { navigator_.updateButtons(); }

private:
    // The navigator owns the link through link_, so this reference stays valid for as long as the
    // link exists.
    TDBNavigator& navigator_;
};

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(*this)) {
    // A click on the bar leaves the keyboard focus in the control that had it.
    setFocusPolicy(Qt::NoFocus);
}

// Defined here because destroying link_ needs the complete Link type.
TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::setDataSource(catalogue::TDataSource* source) {
    link_->setDataSource(source);
    // Refreshed directly, so the buttons are right even if the new source sends no notification.
    updateButtons();
}

catalogue::TDataSource* TDBNavigator::dataSource() const { return link_->dataSource(); }

// The left edge is the sum of the widths before it. Painting, hit testing and tooltips all use
// this rectangle, so they agree at every bar width.
QRect TDBNavigator::buttonRect(NavigateButton button) const {
    const auto widths = buttonWidths(width());
    const auto index = static_cast<std::size_t>(button);
    const int left = std::accumulate(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(index), 0);
    return QRect(left, 0, widths.at(index), height());
}

QString TDBNavigator::buttonName(NavigateButton button) {
    // Indexed by NavigateButton, so the order here must match the enum.
    static constexpr const char* kNames[buttonCount] = {"First",  "Prior", "Next", "Last",   "Insert",
                                                        "Delete", "Edit",  "Post", "Cancel", "Refresh"};
    return QString::fromLatin1(kNames[static_cast<std::size_t>(button)]);
}

bool TDBNavigator::isButtonEnabled(NavigateButton button) const {
    return enabled_.at(static_cast<std::size_t>(button));
}

QSize TDBNavigator::sizeHint() const { return {buttonCount * kBarHeight, kBarHeight}; }

std::array<int, TDBNavigator::buttonCount> TDBNavigator::buttonWidths(int barWidth) {
    std::array<int, buttonCount> widths{};
    const int width = std::max(barWidth, 0);
    const int share = width / buttonCount;
    const int remainder = width % buttonCount;
    // Spread like a line drawn across the bar, offset by half a step so that a single spare
    // pixel lands in the middle.
    int error = 0;
    // The widths add up to the bar width exactly. With ten buttons and a width of 253, share is 25
    // and remainder 3; error passes 5 at indexes 1, 5 and 8, and these buttons become 26 wide.
    for (int i = 0; i < buttonCount; ++i) {
        error += remainder;
        widths[static_cast<std::size_t>(i)] = share;
        if (error > buttonCount / 2) {
            ++widths[static_cast<std::size_t>(i)];
            error -= buttonCount;
        }
    }
    return widths;
}

// Gives -1 for a point outside the bar. On a bar narrower than its button count some buttons have
// zero width and can't be hit.
int TDBNavigator::buttonAt(QPoint position) const {
    for (int i = 0; i < buttonCount; ++i)
        if (buttonRect(static_cast<NavigateButton>(i)).contains(position)) return i;
    return -1;
}

void TDBNavigator::updateButtons() {
    // Starts all false, so without an active table every button is off.
    std::array<bool, buttonCount> enabled{};
    const catalogue::TClientDataSet* table = link_->active() ? link_->dataSet() : nullptr;
    if (table) {
        const bool canModify = table->canModify();
        const bool editing = link_->editing();
        enabled[nbFirst] = enabled[nbPrior] = !table->bof();
        enabled[nbNext] = enabled[nbLast] = !table->eof();
        enabled[nbInsert] = canModify;
        // An empty table is at its beginning and its end at once, and has nothing to delete.
        enabled[nbDelete] = canModify && !(table->bof() && table->eof());
        enabled[nbEdit] = canModify && !editing;
        enabled[nbPost] = enabled[nbCancel] = canModify && editing;
        enabled[nbRefresh] = canModify;
    }
    if (enabled == enabled_) return;
    // Kept so that the accessibility notice can compare the old states with the new ones already
    // in enabled_.
    const std::array<bool, buttonCount> before = enabled_;
    enabled_ = enabled;
    accessibleButtonsChanged(*this, before);
    // Stops a hold that has run out: when a repeated Next reaches the end of the table, the button
    // is disabled and the timer stops here.
    if (pressed_ >= 0 && !enabled_[static_cast<std::size_t>(pressed_)]) endPress();
    update();
}

void TDBNavigator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < buttonCount; ++i) {
        const QRect rect = buttonRect(static_cast<NavigateButton>(i));
        const bool enabled = enabled_[static_cast<std::size_t>(i)] && isEnabled();
        const bool down = i == pressed_ && pointerOverPressed_;
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = rect;
        // initFrom takes these flags from the whole bar, so every button would otherwise look
        // focused or hovered together.
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (!enabled) option.state &= ~QStyle::State_Enabled;
        option.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
        const QPoint shift = down ? QPoint(1, 1) : QPoint(0, 0);
        // The index is cast directly, so NavigatorGlyph must keep the order of NavigateButton.
        drawNavigatorGlyph(painter, rect.center() + shift, static_cast<NavigatorGlyph>(i), enabled, palette());
    }
}

void TDBNavigator::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Clears an earlier press whose release never arrived, along with its timer.
    endPress();
    const int button = buttonAt(event->position().toPoint());
    if (button < 0 || !enabled_[static_cast<std::size_t>(button)]) return;
    pressed_ = button;
    pointerOverPressed_ = true;
    update(buttonRect(static_cast<NavigateButton>(button)));
    if (repeats(button)) repeatTimer_.start(kInitialRepeatDelayMs, Qt::PreciseTimer, this);
}

void TDBNavigator::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ < 0) return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere.
        endPress();
        return;
    }
    const QRect rect = buttonRect(static_cast<NavigateButton>(pressed_));
    const bool over = rect.contains(event->position().toPoint());
    // Dragging off the button raises it and dragging back sinks it again, repainting only when
    // that changes.
    if (over != pointerOverPressed_) {
        pointerOverPressed_ = over;
        update(rect);
    }
}

void TDBNavigator::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pressed_ < 0) return;
    // Both values are taken before endPress resets pressed_ to -1.
    const auto button = static_cast<NavigateButton>(pressed_);
    const bool over = buttonRect(button).contains(event->position().toPoint());
    // The press ends before the command runs: a failing command must leave no button held.
    endPress();
    if (over) press(button);
}

// Checks the table's cached state only, not whether the widget itself is enabled.
void TDBNavigator::press(NavigateButton button) {
    if (isButtonEnabled(button)) TApplication::reportErrors([this, button] { giveCommand(button); });
}

void TDBNavigator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != repeatTimer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // The first tick switches from the initial delay to the shorter interval. Holding Next for 650
    // ms moves at 400, 500 and 600 ms, and the release over the button moves once more.
    if (!repeating_) {
        repeating_ = true;
        repeatTimer_.start(kRepeatIntervalMs, Qt::PreciseTimer, this);
    }
    // With the pointer off the button the timer keeps running without giving commands, so repeats
    // resume when it returns.
    if (pressed_ < 0 || !pointerOverPressed_ || !enabled_[static_cast<std::size_t>(pressed_)]) return;
    // A failing repeat ends the hold before its error box opens: no more repeats, and the
    // release gives no command.
    TApplication::reportErrors([this, button = static_cast<NavigateButton>(pressed_)] { giveCommand(button); },
                               [this] { endPress(); });
}

bool TDBNavigator::event(QEvent* event) {
    // The application cancels a press before it shows an error box.
    if (event->type() == TApplication::cancelModeEvent()) {
        endPress();
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int button = buttonAt(help->pos());
        if (button < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const auto named = static_cast<NavigateButton>(button);
        // Given the button's rectangle, Qt hides the tip once the pointer leaves it, and the
        // neighbour can show its own name.
        QToolTip::showText(help->globalPos(), buttonName(named), this, buttonRect(named));
        return true;
    }
    return QWidget::event(event);
}

void TDBNavigator::changeEvent(QEvent* event) {
    // A bar disabled during a press must not go on repeating.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) endPress();
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

void TDBNavigator::hideEvent(QHideEvent* event) {
    // A hidden bar may never get the release, which would leave the timer running.
    endPress();
    QWidget::hideEvent(event);
}

// Harmless when nothing is pressed, so callers needn't check. The repaint is requested first,
// while pressed_ still names the button, and clearing repeating_ gives the next hold its full
// initial delay.
void TDBNavigator::endPress() {
    if (pressed_ >= 0) update(buttonRect(static_cast<NavigateButton>(pressed_)));
    pressed_ = -1;
    pointerOverPressed_ = false;
    repeatTimer_.stop();
    repeating_ = false;
}

void TDBNavigator::giveCommand(NavigateButton button) {
    catalogue::TClientDataSet* table = link_->dataSet();
    // The table may be gone by the time the command runs.
    if (!table) return;
    switch (button) {
    case nbFirst:
        table->first();
        break;
    case nbPrior:
        table->prior();
        break;
    case nbNext:
        table->next();
        break;
    case nbLast:
        table->last();
        break;
    case nbInsert:
        table->insert();
        break;
    case nbDelete:
        // The box runs its own event loop: ask the link again for the table afterwards.
        if (confirmDelete() && link_->dataSet()) link_->dataSet()->deleteRecord();
        break;
    case nbEdit:
        table->edit();
        break;
    case nbPost:
        table->post();
        break;
    case nbCancel:
        table->cancel();
        break;
    case nbRefresh:
        table->refresh();
        break;
    }
}

bool TDBNavigator::confirmDelete() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Conferma"), QStringLiteral("Delete record?"),
                    QMessageBox::NoButton, window());
    box.setTextFormat(Qt::PlainText);
    // Both buttons share one role: every platform layout keeps buttons of one role in the order
    // they were added, and "OK" must come before "Annulla" everywhere.
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Annulla"), QMessageBox::ActionRole);
    box.setDefaultButton(ok);
    // Escape or closing the box counts as "Annulla"; with two buttons of the same neutral role Qt
    // could not choose one itself.
    box.setEscapeButton(cancel);
    box.exec();
    // Custom buttons have no standard result code, so the clicked button is compared instead of
    // the value of exec.
    return box.clickedButton() == ok;
}

}  // namespace controls
