#include "controls/TDBImage.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>

#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "controls/TApplication.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"
#include "picture/PictureBlob.h"

namespace controls {

class TDBImage::Link : public catalogue::TDataLink {
public:
    explicit Link(TDBImage& view) : view_(view) {}

    void dataEvent(catalogue::DataEvent event, catalogue::TField* field) override {
        using catalogue::DataEvent;
        switch (event) {
        case DataEvent::StateChanged:
            if (active() != view_.active_) view_.activeChanged();
            view_.editingChanged();
            break;
        case DataEvent::FieldChanged:
            if (field == nullptr || field != static_cast<catalogue::TField*>(view_.field_) || view_.writingBack_)
                break;
            [[fallthrough]];
        case DataEvent::RecordChanged:
        case DataEvent::DataSetChanged:
        case DataEvent::Scrolled:
            reloadReportingLater();
            break;
        case DataEvent::WriteBackRequest:
            view_.writeBack();
            break;
        case DataEvent::FinishEditNotice:
            break;
        }
    }

    // A decoding error must not cut the table's operation short (the after-post save would be
    // skipped), so it goes to the error box once the current event is done.
    void reloadReportingLater() {
        TApplication::queueErrors([this] { view_.reload(); });
    }

private:
    TDBImage& view_;
};

TDBImage::TDBImage(QWidget* parent) : QFrame(parent), link_(std::make_unique<Link>(*this)) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TDBImage::~TDBImage() = default;

void TDBImage::setDataSource(catalogue::TDataSource* source) {
    link_->setDataSource(source);
    activeChanged();
}

catalogue::TDataSource* TDBImage::dataSource() const { return link_->dataSource(); }

void TDBImage::setDataField(const QString& fieldName) {
    dataField_ = fieldName;
    activeChanged();
}

void TDBImage::activeChanged() {
    active_ = link_->active();
    field_ = nullptr;
    if (active_) field_ = dynamic_cast<catalogue::TBlobField*>(link_->dataSet()->findField(dataField_.toStdString()));
    editingChanged();
    link_->reloadReportingLater();
}

void TDBImage::editingChanged() {
    const bool editing = field_ != nullptr && link_->editing() && link_->dataSet()->canModify();
    if (editing == editing_) return;
    editing_ = editing;
    pendingChange_ = false;
}

void TDBImage::reload() {
    setPicture(std::nullopt);
    pictureLoaded_ = false;
    struct ClearPending {
        bool& flag;
        ~ClearPending() { flag = false; }
    } clearPending{pendingChange_};
    if (field_ == nullptr) {
        setPicture(std::nullopt);
        return;
    }
    setPicture(picture::Picture());
    const catalogue::SharedBytes blob = field_->value();
    setPicture(picture::Picture(picture::decodeBitmap(picture::skipGraphicHeader(blob.bytes()))));
}

void TDBImage::setPicture(std::optional<picture::Picture> picture) {
    picture_ = std::move(picture);
    converted_ = QImage();
    convertedSource_ = QRect();
    if (pictureLoaded_) pendingChange_ = true;
    pictureLoaded_ = true;
    update();
}

void TDBImage::writeBack() {
    // Only a changed picture is written; one as loaded from the field never is.
    if (!pendingChange_ || field_ == nullptr) return;
    writingBack_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{writingBack_};
    // Icons and metafiles are shown but never stored: they clear the field like no picture.
    if (picture_ && picture_->kind() == picture::PictureKind::Bitmap)
        field_->setBytes(picture::writeBitmap(picture_->bitmap()));
    else
        field_->clear();
    pendingChange_ = false;
}

QRect TDBImage::pictureRect() const {
    if (!picture_ || picture_->kind() != picture::PictureKind::Bitmap || picture_->bitmap().empty()) return {};
    const picture::Bitmap& bitmap = picture_->bitmap();
    const QRect client = clientRect();
    return QRect(client.left() + (client.width() - bitmap.width()) / 2,
                 client.top() + (client.height() - bitmap.height()) / 2, bitmap.width(), bitmap.height());
}

void TDBImage::convertVisiblePart(const QRect& source) {
    // Only what is on screen is converted, and kept for the next repaint of the same part, so that
    // a large picture costs no more than the view's own size.
    if (!converted_.isNull() && convertedSource_.contains(source)) return;
    QImage image(source.size(), QImage::Format_RGB32);
    for (int row = 0; row < source.height(); ++row)
        picture_->bitmap().rowToArgb32(source.top() + row, source.left(), source.width(),
                             reinterpret_cast<std::uint32_t*>(image.scanLine(row)));
    converted_ = image;
    convertedSource_ = source;
}

void TDBImage::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    TApplication::queueErrors([this, event] { paintClientArea(event->rect()); });
}

void TDBImage::paintClientArea(const QRect& dirty) {
    QPainter painter(this);
    const QRect client = clientRect();
    painter.setClipRect(client & dirty);
    QRegion background(client);
    const QRect picture = pictureRect();
    const QRect visible = picture & client & dirty;
    if (!visible.isEmpty()) {
        const QRect source = visible.translated(-picture.topLeft());
        convertVisiblePart(source);
        painter.drawImage(visible.topLeft(), converted_, source.translated(-convertedSource_.topLeft()));
        background -= picture;
    }
    for (const QRect& part : background) painter.fillRect(part, palette().color(QPalette::Base));
    if (window()->focusWidget() == this) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(client.adjusted(0, 0, -1, -1));
    }
}

void TDBImage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        TApplication::reportErrors([this] { reload(); });
        return;
    }
    QFrame::keyPressEvent(event);
}

void TDBImage::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    update();
}

void TDBImage::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    // Only a move of the focus within the window counts as leaving the view, not a switch to
    // another window.
    const bool leaving = event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    if (leaving && editing_) TApplication::reportFocusErrors(*this, [this] { writeBack(); });
    update();
}

}  // namespace controls
