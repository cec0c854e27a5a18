#pragma once

#include <QFrame>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/SharedBytes.h"
#include "picture/Picture.h"
#include "picture/PieceBitmap.h"

class QMimeData;

namespace catalogue {
class TBlobField;
class TDataSource;
}  // namespace catalogue

namespace controls {

// The picture view: shows the current record's picture from a blob field, centred and unscaled,
// on the window colour inside a sunken edge, with a one-pixel frame while it is the window's
// focused control. It reloads on the table's notifications and on Esc, and exchanges its picture
// with the system clipboard (Copy, Cut, Paste, by the usual keys) and with other programs by drag
// and drop: a drop of image data pastes it, a drop of one file goes to OnDropFile, and dragging
// the picture out offers it as an image and as a file.
//
// The view keeps a picture of its own apart from the field's bytes. The picture-loaded flag is set
// by every change of that picture and cleared when a reload begins; the pending-change flag marks
// a picture that differs from the field and is all that decides whether a write-back writes.
//
// A large picture that lies in the held catalogue file and not in memory is not read whole when its
// record becomes current: its headers give its size, and each paint reads from the file only the
// rows, and of them only the pixels, that it shows, confirmed unchanged before they are shown. It
// is decoded whole only when the whole of it is wanted (picture(): Copy, Cut, a drag, a save to a
// file).
class TDBImage : public QFrame {
    Q_OBJECT

public:
    explicit TDBImage(QWidget* parent = nullptr);
    ~TDBImage() override;

    // `source` must outlive the view or be detached with setDataSource(nullptr) first.
    void setDataSource(catalogue::TDataSource* source);
    catalogue::TDataSource* dataSource() const;
    void setDataField(const QString& fieldName);
    const QString& dataField() const { return dataField_; }
    // The bound field while the table is open; nullptr otherwise.
    catalogue::TBlobField* field() const { return field_; }

    // The current picture: none (nullptr) while the view has no field; after a reload a bitmap,
    // possibly empty. A picture read piece by piece is read and decoded whole first, which fails as
    // the decoder or the held file's reading fails.
    const picture::Picture* picture() const;
    // The size of the current bitmap without reading it; empty without pixels, for icons and
    // metafiles, and without a picture.
    QSize pictureSize() const;
    // The current picture is one read piece by piece, not (yet) read whole.
    bool readInPieces() const { return pieces_.has_value(); }
    // Pictures of the held file larger than this are read piece by piece as they are shown.
    static constexpr std::uint64_t kPieceReadingBytes = std::uint64_t{1} << 20;
    bool pictureLoaded() const { return pictureLoaded_; }
    bool pendingChange() const { return pendingChange_; }

    // The area inside the edge, in the view's coordinates.
    QRect clientRect() const { return contentsRect(); }
    // Where the current bitmap is drawn (possibly beyond the client area); empty without pixels.
    QRect pictureRect() const;

    // Replaces the current picture (none: std::nullopt). Every replacement, whoever makes it (a file
    // load, the clipboard, a reload), goes through here: it marks a pending change once a picture
    // has been loaded, and repaints. The table's mode is left alone.
    void setPicture(std::optional<picture::Picture> picture);

    // The clipboard commands. Copy puts the current picture on the system clipboard and leaves the
    // table alone. Cut and Paste, when the binding can enter editing, first put the table into
    // edit mode through the data source (from browse mode that reloads the stored picture); Cut
    // then copies the picture and removes it, Paste takes a bitmap from the clipboard. Without a
    // picture (Copy, Cut) or a clipboard image (Paste) they do nothing.
    void copyToClipboard();
    void cutToClipboard();
    void pasteFromClipboard();
    // Paste from `data` (the clipboard's, or a drop's).
    void pasteFrom(const QMimeData& data);
    // The view has a field, the table can be modified, and it is in edit or insert mode or enters
    // edit mode on request (the data source's automatic edit).
    bool canEnterEditing() const;

    // Given the path of one picture file dropped on the view; its errors go to the error box. Unset,
    // the view takes no files.
    std::function<void(const QString& fileName)> OnDropFile;
    // The record's Name, after which the file that a drag of the picture leaves is named.
    std::function<QString()> OnDragFileName;
    // Where the files of the drags are left (a folder of the user's cache by default); the view
    // removes those of earlier drags more than an hour old.
    void setDragFolder(const QString& folder) { dragFolder_ = folder; }
    const QString& dragFolder() const { return dragFolder_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Link;
    void activeChanged();
    void editingChanged();
    // Clears the picture and the picture-loaded flag, loads the field's picture, and clears the
    // pending change, also when decoding fails; decoding errors pass on after the view has been
    // left with an empty bitmap.
    void reload();
    // The field's picture: none without a field, else an empty bitmap that the field's bytes are
    // then decoded into. When they are the very bytes that `shown` was decoded from or written as
    // (`shownSource`), `shown` is what decoding them gives, and it is taken instead.
    void loadFieldPicture(std::optional<picture::Picture> shown, catalogue::SharedBytes shownSource);
    // Takes the field's picture to be read piece by piece, when it is one to be so read; reads its
    // headers only.
    bool loadPieceReading();
    // Reads and decodes the whole of a picture read piece by piece, which becomes picture_.
    void readWhole() const;
    void writeBack();
    void paintClientArea(const QRect& dirty);
    // Makes converted_ hold at least `source`, in picture pixels.
    void convertVisiblePart(const QRect& source);
    // The same, for a picture read piece by piece: false, with the error reported once until the next
    // reload, when what was read cannot be shown.
    bool convertPiecesShown(const QRect& source);
    // Whether a drop of `data` would be taken: one local file (with OnDropFile set), else an image
    // that Paste takes, while the binding can enter editing. Not the view's own drag.
    bool takesDrop(const QMimeData& data, const QObject* source) const;
    void startDrag();

    std::unique_ptr<Link> link_;
    QString dataField_;
    catalogue::TBlobField* field_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool writingBack_ = false;
    // An empty bitmap while the picture is read piece by piece (pieces_), until it is read whole.
    mutable std::optional<picture::Picture> picture_;
    // The bytes that decode to picture_ exactly, when the view knows them: those it decoded it from
    // or wrote it as. Held, so that their memory cannot be reused for other bytes meanwhile.
    catalogue::SharedBytes pictureSource_;
    // The current picture as read piece by piece from the held file, and the check of that file that
    // follows every reading of it.
    struct PieceReadPicture {
        picture::PieceBitmap bitmap;
        std::function<void()> confirm;
        bool failed = false;  // a reading failed: nothing more is read or shown of it
    };
    mutable std::optional<PieceReadPicture> pieces_;
    bool pictureLoaded_ = false;
    bool pendingChange_ = false;
    // The converted part of the bitmap last painted, and which part of the bitmap it holds.
    QImage converted_;
    QRect convertedSource_;
    QString dragFolder_;
    // Where a left press that may begin a drag was made; none while no press is held.
    std::optional<QPoint> dragStart_;
};

}  // namespace controls
