#include "controls/TSplitter.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "controls/TApplication.h"

namespace controls {
namespace {

// Where the splitter will go during a drag: a checkered band over the parent's other children.
class SplitterBand : public QWidget {
public:
    explicit SplitterBand(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("splitterBand"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QBrush(Qt::black, Qt::Dense4Pattern));
    }
};

}  // namespace

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitVCursor);
    setFocusPolicy(Qt::NoFocus);
}

TSplitter::~TSplitter() {
    endDrag();
    delete band_.data();
}

void TSplitter::setControl(QWidget* controlAbove) {
    endDrag();
    control_ = controlAbove;
}

int TSplitter::maxSize() const {
    const QWidget* parent = parentWidget();
    if (!parent) return 0;
    // The parent's client height less minSize() for what lies below, less the control and the
    // splitter, plus the control's own height.
    return parent->contentsRect().height() - minSize() - height();
}

int TSplitter::heldHeight(int height) const {
    const int highest = maxSize();
    // No room for a control of minSize(): it stays collapsed.
    if (highest < minSize()) return 0;
    return std::clamp(height, minSize(), highest);
}

int TSplitter::draggedHeight(int height) const {
    height = std::min(height, maxSize());
    return height <= minSize() ? 0 : height;
}

void TSplitter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QBrush face = palette().window();
    qDrawShadePanel(&painter, rect(), palette(), false, 1, &face);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !control_ || !parentWidget()) return;
    dragging_ = true;
    heightAtPress_ = control_->height();
    pressY_ = event->globalPosition().y();
    newHeight_ = heldHeight(heightAtPress_);
    // Esc reaches whichever control has the focus, so it is watched for application-wide.
    qApp->installEventFilter(this);
    TApplication::reportErrors([this] { showBand(); }, [this] { endDrag(); });
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere.
        endDrag();
        return;
    }
    const int distance = static_cast<int>(std::lround(event->globalPosition().y() - pressY_));
    newHeight_ = draggedHeight(heightAtPress_ + distance);
    TApplication::reportErrors([this] { showBand(); }, [this] { endDrag(); });
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    const int height = newHeight_;
    endDrag();
    TApplication::reportErrors([this, height] { applyHeight(height); });
}

bool TSplitter::event(QEvent* event) {
    // The application cancels a press before it shows an error box.
    if (event->type() == TApplication::cancelModeEvent()) {
        endDrag();
        return true;
    }
    return QWidget::event(event);
}

void TSplitter::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) endDrag();
    QWidget::changeEvent(event);
}

void TSplitter::hideEvent(QHideEvent* event) {
    endDrag();
    QWidget::hideEvent(event);
}

bool TSplitter::eventFilter(QObject* watched, QEvent* event) {
    if (dragging_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        endDrag();  // and the key goes on to its receiver
    return QWidget::eventFilter(watched, event);
}

void TSplitter::showBand() {
    if (!band_) band_ = new SplitterBand(parentWidget());
    // The splitter sits right below the control, so it moves by the change of the control's height.
    const int top = y() + newHeight_ - (control_ ? control_->height() : newHeight_);
    band_->setGeometry(x(), top, width(), height());
    band_->raise();
    band_->show();
    band_->update();
}

void TSplitter::endDrag() {
    if (!dragging_) return;
    dragging_ = false;
    qApp->removeEventFilter(this);
    if (band_) band_->hide();
}

void TSplitter::applyHeight(int height) {
    if (!control_) return;
    control_->resize(control_->width(), height);
    QWidget* parent = control_->parentWidget();
    if (!parent) return;
    if (parent->layout())
        parent->layout()->invalidate();
    else
        QCoreApplication::postEvent(parent, new QEvent(QEvent::LayoutRequest));
}

}  // namespace controls
