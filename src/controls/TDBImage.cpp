#include "controls/TDBImage.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QScopeGuard>
#include <QStandardPaths>

#include "PictureClipboard.h"
#include "PictureDrag.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "catalogue/TDataSource.h"
#include "controls/PictureDrawing.h"
#include "controls/TApplication.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"
#include "picture/PictureBlob.h"

namespace controls {

namespace {

enum class ClipboardCommand { None, Copy, Cut, Paste };

// Ctrl+C, Ctrl+X and Ctrl+V (Shift may be held), Ctrl+Insert, Shift+Delete and Shift+Insert (Ctrl
// may be held with Shift), and whatever else the platform names copy, cut and paste.
ClipboardCommand clipboardCommandOf(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool plain = !modifiers.testAnyFlags(Qt::AltModifier | Qt::MetaModifier);
    if (plain) {
        switch (event.key()) {
        case Qt::Key_C:
            if (control) return ClipboardCommand::Copy;
            break;
        case Qt::Key_X:
            if (control) return ClipboardCommand::Cut;
            break;
        case Qt::Key_V:
            if (control) return ClipboardCommand::Paste;
            break;
        case Qt::Key_Insert:
            if (shift) return ClipboardCommand::Paste;
            if (control) return ClipboardCommand::Copy;
            break;
        case Qt::Key_Delete:
            if (shift) return ClipboardCommand::Cut;
            break;
        default:
            break;
        }
    }
    if (event.matches(QKeySequence::Copy)) return ClipboardCommand::Copy;
    if (event.matches(QKeySequence::Cut)) return ClipboardCommand::Cut;
    if (event.matches(QKeySequence::Paste)) return ClipboardCommand::Paste;
    return ClipboardCommand::None;
}

}  // namespace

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
            if (field == nullptr || field != static_cast<catalogue::TField*>(view_.field_) || view_.writingBack_) break;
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

TDBImage::TDBImage(QWidget* parent)
    : QFrame(parent),
      link_(std::make_unique<Link>(*this)),
      dragFolder_(dragFilesFolder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setAcceptDrops(true);
    // By Tab and a left click only (mousePressEvent): a right or middle click leaves the focus alone.
    setFocusPolicy(Qt::TabFocus);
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
    std::optional<picture::Picture> shown = std::move(picture_);
    catalogue::SharedBytes shownSource = std::move(pictureSource_);
    setPicture(std::nullopt);
    pictureLoaded_ = false;
    const auto clearPending = qScopeGuard([this] { pendingChange_ = false; });
    loadFieldPicture(std::move(shown), std::move(shownSource));
}

void TDBImage::loadFieldPicture(std::optional<picture::Picture> shown, catalogue::SharedBytes shownSource) {
    if (field_ == nullptr) {
        setPicture(std::nullopt);
        return;
    }
    setPicture(picture::Picture());
    if (loadPieceReading()) return;
    const catalogue::SharedBytes blob = field_->value();
    const std::span<const std::uint8_t> bytes = picture::skipGraphicHeader(blob.bytes());
    // Bytes never change while a reference to them is held, so the same memory is the same picture.
    const bool same =
        shown && !shownSource.empty() && bytes.data() == shownSource.data() && bytes.size() == shownSource.size();
    if (!same) {
        // Given back before the next picture is decoded, so that the two are never both in memory.
        shown.reset();
        setPicture(picture::Picture(picture::decodeBitmap(bytes, blob.owner())));
        pictureSource_ = blob.slice(static_cast<std::size_t>(bytes.data() - blob.data()), bytes.size());
        return;
    }
    setPicture(std::move(*shown));
    pictureSource_ = std::move(shownSource);
}

bool TDBImage::loadPieceReading() {
    catalogue::PieceReading reading = field_->pieceReading();
    if (!reading.fromFile || reading.size <= kPieceReadingBytes) return false;
    std::optional<picture::PieceBitmap> bitmap;
    try {
        bitmap = picture::PieceBitmap::open(reading.size, reading.read);
    } catch (...) {
        // A file changed meanwhile may have given bytes that fail to decode: the change is what is said.
        reading.confirm();
        throw;
    }
    reading.confirm();
    if (!bitmap) return false;
    pieces_ = PieceReadPicture{std::move(*bitmap), std::move(reading.confirm)};
    return true;
}

void TDBImage::readWhole() const {
    if (!pieces_) return;
    picture::Bitmap bitmap;
    try {
        bitmap = pieces_->bitmap.decodeWhole();
    } catch (...) {
        pieces_->confirm();
        throw;
    }
    pieces_->confirm();
    // The same pixels: what was converted for the screen stays true.
    picture_ = picture::Picture(std::move(bitmap));
    pieces_.reset();
}

const picture::Picture* TDBImage::picture() const {
    readWhole();
    return picture_ ? &*picture_ : nullptr;
}

QSize TDBImage::pictureSize() const {
    if (pieces_) return QSize(pieces_->bitmap.width(), pieces_->bitmap.height());
    if (!picture_ || picture_->kind() != picture::PictureKind::Bitmap || picture_->bitmap().empty()) return {};
    return QSize(picture_->bitmap().width(), picture_->bitmap().height());
}

void TDBImage::setPicture(std::optional<picture::Picture> picture) {
    picture_ = std::move(picture);
    pieces_.reset();
    pictureSource_ = catalogue::SharedBytes();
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
    if (picture_ && picture_->kind() == picture::PictureKind::Bitmap) {
        // The bitmap's store holds its written image, which the field then shares: no copy.
        const picture::SharedBitmapImage written = picture::writeBitmapShared(picture_->bitmap());
        const catalogue::SharedBytes value(written.owner, written.bytes.data(), written.bytes.size());
        field_->setValue(value);
        if (written.decodesBack) pictureSource_ = value;
    } else {
        field_->clear();
    }
    pendingChange_ = false;
}

bool TDBImage::canEnterEditing() const {
    if (field_ == nullptr) return false;
    const catalogue::TClientDataSet* table = link_->dataSet();
    if (table == nullptr || !table->canModify()) return false;
    return link_->editing() || (table->state() == catalogue::DataSetState::Browse && link_->dataSource()->autoEdit());
}

void TDBImage::copyToClipboard() {
    if (!picture_) return;
    if (std::unique_ptr<QMimeData> data = clipboardDataOf(*picture()))
        QGuiApplication::clipboard()->setMimeData(data.release());  // which takes it
}

void TDBImage::cutToClipboard() {
    if (!picture_ || !canEnterEditing()) return;
    // From browse mode this reloads the record, so that the stored picture is what is cut.
    if (!link_->edit()) return;
    copyToClipboard();
    setPicture(std::nullopt);
}

void TDBImage::pasteFromClipboard() {
    if (!canEnterEditing()) return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return;
    pasteFrom(*data);
}

void TDBImage::pasteFrom(const QMimeData& data) {
    if (!canEnterEditing()) return;
    // Read before the mode changes: an image that cannot be had leaves the table alone.
    std::optional<picture::Bitmap> bitmap = bitmapFromClipboardData(data);
    if (!bitmap || !link_->edit()) return;
    setPicture(picture::Picture(std::move(*bitmap)));
}

QRect TDBImage::pictureRect() const {
    const QSize size = pictureSize();
    if (size.isEmpty()) return {};
    const QRect client = clientRect();
    return QRect(client.left() + (client.width() - size.width()) / 2,
                 client.top() + (client.height() - size.height()) / 2, size.width(), size.height());
}

void TDBImage::convertVisiblePart(const QRect& source) {
    // Only what is on screen is converted, and kept for the next repaint of the same part, so that
    // a large picture costs no more than the view's own size.
    if (!converted_.isNull() && convertedSource_.contains(source)) return;
    QImage image(source.size(), QImage::Format_RGB32);
    if (pieces_) {
        // Nothing read is kept until the file is known to be as it was.
        try {
            pieces_->bitmap.readArgb32(source.left(), source.top(), source.width(), source.height(),
                                       reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4);
        } catch (...) {
            pieces_->confirm();
            throw;
        }
        pieces_->confirm();
        converted_ = image;
        convertedSource_ = source;
        return;
    }
    picture_->bitmap().rowsToArgb32(source.top(), source.height(), source.left(), source.width(),
                                    reinterpret_cast<std::uint32_t*>(image.bits()), image.bytesPerLine() / 4);
    converted_ = image;
    convertedSource_ = source;
}

bool TDBImage::convertPiecesShown(const QRect& source) {
    if (pieces_->failed) return false;
    try {
        convertVisiblePart(source);
        return true;
    } catch (...) {
        // Reported once, so that every repaint of a changed file does not bring up another box.
        pieces_->failed = true;
        converted_ = QImage();
        convertedSource_ = QRect();
        TApplication::postException(std::current_exception());
        return false;
    }
}

void TDBImage::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    TApplication::queueErrors([this, event] { paintClientArea(event->rect()); });
}

void TDBImage::paintClientArea(const QRect& dirty) {
    // A picture with a palette would have it selected and realised here, while the view has the
    // focus, on displays of 256 colours or fewer. Qt paints in true colour on every display we
    // run on, so the bitmap's colours are drawn as they are.
    QPainter painter(this);
    const QRect client = clientRect();
    painter.setClipRect(client & dirty);
    QRegion background(client);
    const QRect picture = pictureRect();
    const QRect visible = picture & client & dirty;
    if (!visible.isEmpty()) {
        const QRect source = visible.translated(-picture.topLeft());
        bool converted = true;
        if (pieces_)
            converted = convertPiecesShown(source);
        else
            convertVisiblePart(source);
        if (converted) {
            painter.drawImage(visible.topLeft(), converted_, source.translated(-convertedSource_.topLeft()));
            background -= picture;
        }
    }
    if (picture_ && picture_->kind() != picture::PictureKind::Bitmap)
        background -= drawIconOrMetafile(painter, client, palette().color(QPalette::Base), *picture_, converted_);
    for (const QRect& part : background) painter.fillRect(part, palette().color(QPalette::Base));
    if (window()->focusWidget() == this) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(client.adjusted(0, 0, -1, -1));
    }
}

void TDBImage::keyPressEvent(QKeyEvent* event) {
    switch (clipboardCommandOf(*event)) {
    case ClipboardCommand::Copy:
        event->accept();
        TApplication::reportErrors([this] { copyToClipboard(); });
        return;
    case ClipboardCommand::Cut:
        event->accept();
        TApplication::reportErrors([this] { cutToClipboard(); });
        return;
    case ClipboardCommand::Paste:
        event->accept();
        TApplication::reportErrors([this] { pasteFromClipboard(); });
        return;
    case ClipboardCommand::None:
        break;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        TApplication::reportErrors([this] { reload(); });
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter would decode a picture not yet shown; every picture is loaded (or, read piece by
        // piece, its headers) as the record becomes current, so it has nothing to do.
        event->accept();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

void TDBImage::mousePressEvent(QMouseEvent* event) {
    dragStart_.reset();
    if (!TApplication::takeFocusOnLeftPress(*this, *event)) return;
    if (event->button() == Qt::LeftButton && picture_) dragStart_ = event->position().toPoint();
    QFrame::mousePressEvent(event);
}

void TDBImage::mouseMoveEvent(QMouseEvent* event) {
    if (dragStart_ && event->buttons().testFlag(Qt::LeftButton) &&
        (event->position().toPoint() - *dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
        dragStart_.reset();
        event->accept();
        TApplication::reportErrors([this] { startDrag(); });
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void TDBImage::mouseReleaseEvent(QMouseEvent* event) {
    dragStart_.reset();
    QFrame::mouseReleaseEvent(event);
}

bool TDBImage::event(QEvent* event) {
    if (event->type() == TApplication::cancelModeEvent()) dragStart_.reset();
    return QFrame::event(event);
}

void TDBImage::startDrag() {
    if (!picture_) return;
    // The picture as it is now: the drag's own event loop may see the view change.
    const picture::Picture dragged = *picture();
    const QString recordName = OnDragFileName ? OnDragFileName() : QString();
    removeOldDragFiles(dragFolder_, QDateTime::currentDateTime().addSecs(-3600));
    std::unique_ptr<QMimeData> data;
    std::exception_ptr fileFailure;
    try {
        data = dragDataOf(dragged, recordName, dragFolder_);
    } catch (const std::exception&) {
        // The image is offered all the same; why no file came with it is told once the drag is over.
        fileFailure = std::current_exception();
        data = clipboardDataOf(dragged);
    }
    if (!data) return;
    auto* drag = new QDrag(this);  // which the view owns
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        drag->setPixmap(QPixmap::fromImage(image.width() > 96 || image.height() > 96
                                               ? image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                               : image));
    }
    drag->setMimeData(data.release());  // which the drag takes
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (fileFailure) TApplication::postException(fileFailure);
}

bool TDBImage::takesDrop(const QMimeData& data, const QObject* source) const {
    if (source == this) return false;
    const QStringList files = droppedFiles(data);
    // Several files have no one picture to show: the drop is refused, as a dialog takes one file.
    if (!files.isEmpty()) return files.size() == 1 && OnDropFile;
    if (!canEnterEditing()) return false;
    if (data.hasImage() || data.hasFormat(kBitmapMimeType)) return true;
    for (const QString& format : data.formats()) {
        if (format.startsWith(u"image/")) return true;
    }
    return false;
}

void TDBImage::dragEnterEvent(QDragEnterEvent* event) {
    if (!takesDrop(*event->mimeData(), event->source()) || !event->possibleActions().testFlag(Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TDBImage::dragMoveEvent(QDragMoveEvent* event) {
    // The same answer over the whole view.
    if (!takesDrop(*event->mimeData(), event->source()) || !event->possibleActions().testFlag(Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept(rect());
}

void TDBImage::dropEvent(QDropEvent* event) {
    const QMimeData& data = *event->mimeData();
    if (!takesDrop(data, event->source())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    const QStringList files = droppedFiles(data);
    if (!files.isEmpty()) {
        // Loaded once the drop is over, so that the program it came from is not kept waiting by an
        // error box.
        const QString fileName = files.first();
        QMetaObject::invokeMethod(
            this,
            [this, fileName] {
                if (OnDropFile) TApplication::reportErrors([&] { OnDropFile(fileName); });
            },
            Qt::QueuedConnection);
        return;
    }
    // The data lasts only as long as the drop: it is read now, and an error is shown afterwards.
    TApplication::queueErrors([this, &data] { pasteFrom(data); });
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // As Enter: the picture is already shown.
    event->accept();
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
