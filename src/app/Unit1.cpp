#include "Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSessionManager>
#include <QStringList>

#include <algorithm>

#include "NewRecord.h"
#include "base/Exception.h"
#include "catalogue/CatalogueFields.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/PieceReading.h"
#include "catalogue/SharedBytes.h"
#include "controls/PictureDrawing.h"
#include "controls/ScreenPlacement.h"
#include "controls/TAlignLayout.h"
#include "controls/TApplication.h"
#include "controls/TButton.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "controls/TDBText.h"
#include "controls/TSplitter.h"
#include "files/FileSizeOnDisk.h"
#include "files/FileSystem.h"
#include "imaging/ImageFile.h"
#include "picture/Picture.h"
#include "picture/Thumbnail.h"

TForm1* Form1 = nullptr;

// The resources of a static library are registered by hand, from the global namespace.
static void loadAppResources() { Q_INIT_RESOURCE(app); }

namespace {

QFont windowFont() {
    // The window's font: a sans-serif 11 pixels high, which every control inherits. DejaVu Sans
    // Condensed at that size draws a "0" 6 pixels wide and text 13 high, so the grid's columns come
    // out 64, 274 and 154 pixels wide and fit the window as designed; any other sans-serif serves
    // where it is missing.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// A failed background save as its box shows it: the message followed by the system's reason where
// there is one ("Stream write error: No space left on device"), as the lock's box does, since no
// later action will say why the records are not in the file.
std::exception_ptr withSystemReason(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const base::Exception& error) {
        if (error.reason().empty()) return failure;
        return std::make_exception_ptr(base::Exception(error.message() + ": " + error.reason()));
    } catch (...) {
        return failure;
    }
}

// The open dialog's second filter: every picture that the load reads, the library's own kinds and
// the formats converted from Qt's readers.
QString allImagesFilter() {
    QStringList patterns{QStringLiteral("*.bmp"), QStringLiteral("*.ico"), QStringLiteral("*.emf"),
                         QStringLiteral("*.wmf")};
    for (const std::string& extension : imaging::convertedExtensions())
        patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    patterns.sort();
    const QString list = patterns.join(u';');
    return QStringLiteral("Tutte le immagini (") + list + QStringLiteral(")|") + list;
}

}  // namespace

using controls::akBottom;
using controls::akLeft;
using controls::akRight;
using controls::akTop;
using controls::TAlign;
using controls::TAlignLayout;

TForm1::TForm1(QWidget* parent) : TForm1(parent, Seams{}) {}

TForm1::TForm1(QWidget* parent, Seams seams)
    : QWidget(parent),
      ClientDataSet1("ClientDataSet1"),
      ClientDataSet1Image(ClientDataSet1, "Image"),
      ClientDataSet1Name(ClientDataSet1, "Name"),
      ClientDataSet1Size(ClientDataSet1, "Size"),
      seams_(std::move(seams)) {
    Form1 = this;
    try {
        readDescription();
        ClientDataSet1.open();
    } catch (...) {
        releaseComponents();
        Form1 = nullptr;
        throw;
    }
    controls::TApplication::reportErrors([this] { FormCreate(this); });
    // The session's end first asks for the data to be committed: everything posted reaches the file
    // then. Its end proper closes the window, as the close box does.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { controls::TApplication::reportErrors([this] { finishSaves(); }); });
}

TForm1::~TForm1() {
    releaseComponents();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::readDescription() {
    loadAppResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vimbrola"));
    setWindowIcon(QIcon(QStringLiteral(":/vimbrola/vimbrola.png")));
    setFont(windowFont());
    move(231, 185);
    resize(535, 435);
    controls::keepOnScreenWhenOpening(*this);
    auto* formLayout = new TAlignLayout(this);

    GroupBox2 = new QGroupBox(QStringLiteral("Immagini"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(0, 0, 535, 161);
    auto* box2Layout = new TAlignLayout(GroupBox2);
    DBNavigator1 = new controls::TDBNavigator(GroupBox2);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    DBNavigator1->setGeometry(2, 15, 531, 25);
    DBNavigator1->setDataSource(&DataSource1);
    box2Layout->addControl(DBNavigator1, TAlign::alTop);
    DBGrid1 = new controls::TDBGrid(GroupBox2);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(2, 40, 531, 119);
    DBGrid1->setDataSource(&DataSource1);
    DBGrid1->setReadOnly(true);
    DBGrid1->setTitleFont(windowFont());
    DBGrid1->OnDrawColumnCell = [this](controls::TDBGrid& sender, const controls::TRect& rect, int dataCol,
                                       controls::TColumn& column, controls::TGridDrawState state) {
        DBGrid1DrawColumnCell(sender, rect, dataCol, column, state);
    };
    DBGrid1->OnDropFiles = [this](const QStringList& fileNames) { addPictureFiles(fileNames); };
    box2Layout->addControl(DBGrid1, TAlign::alClient);

    Splitter1 = new controls::TSplitter(this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setGeometry(0, 161, 535, 9);
    Splitter1->setControl(GroupBox2);

    GroupBox1 = new QGroupBox(QStringLiteral("Immagine"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 170, 535, 265);
    auto* box1Layout = new TAlignLayout(GroupBox1);
    Button1 = new controls::TButton(QStringLiteral("Carica da disco"), GroupBox1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 16, 89, 25);
    connect(Button1, &QPushButton::clicked, this,
            [this] { controls::TApplication::reportErrors([this] { Button1Click(Button1); }); });
    box1Layout->addControl(Button1, TAlign::alNone, akLeft | akTop);
    Button2 = new controls::TButton(QStringLiteral("Salva su disco"), GroupBox1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(104, 16, 89, 25);
    connect(Button2, &QPushButton::clicked, this,
            [this] { controls::TApplication::reportErrors([this] { Button2Click(Button2); }); });
    box1Layout->addControl(Button2, TAlign::alNone, akLeft | akTop);
    DBText1 = new controls::TDBText(GroupBox1);
    DBText1->setObjectName(QStringLiteral("DBText1"));
    DBText1->setGeometry(200, 16, 326, 17);
    DBText1->setDataSource(&DataSource1);
    DBText1->setDataField(QStringLiteral("Name"));
    box1Layout->addControl(DBText1, TAlign::alNone, akLeft | akTop | akRight);
    DBText2 = new controls::TDBText(GroupBox1);
    DBText2->setObjectName(QStringLiteral("DBText2"));
    DBText2->setGeometry(200, 32, 326, 17);
    DBText2->setDataSource(&DataSource1);
    DBText2->setDataField(QStringLiteral("Size"));
    box1Layout->addControl(DBText2, TAlign::alNone, akLeft | akTop | akRight);
    DBImage1 = new controls::TDBImage(GroupBox1);
    DBImage1->setObjectName(QStringLiteral("DBImage1"));
    DBImage1->setGeometry(8, 48, 518, 209);
    DBImage1->setDataSource(&DataSource1);
    DBImage1->setDataField(QStringLiteral("Image"));
    DBImage1->OnDropFile = [this](const QString& fileName) { loadPictureFromFile(fileName); };
    DBImage1->OnDragFileName = [this] {
        if (!ClientDataSet1.active() || ClientDataSet1Name.isNull()) return QString();
        return QString::fromStdString(ClientDataSet1Name.asString());
    };
    box1Layout->addControl(DBImage1, TAlign::alNone, akLeft | akTop | akRight | akBottom);

    formLayout->addControl(GroupBox2, TAlign::alTop);
    formLayout->addControl(Splitter1, TAlign::alTop);
    formLayout->addControl(GroupBox1, TAlign::alClient);

    // Tab visits the lower box first (picture view, then the buttons right to left), then the grid.
    QWidget::setTabOrder(DBImage1, Button2);
    QWidget::setTabOrder(Button2, Button1);
    QWidget::setTabOrder(Button1, DBGrid1);
    DBImage1->setFocus(Qt::OtherFocusReason);

    DataSource1.setDataSet(&ClientDataSet1);
    catalogue::setUpCatalogueFields(ClientDataSet1Name, ClientDataSet1Size);
    ClientDataSet1.setData(
        catalogue::SharedBytes(seams_.initialPacket.value_or(catalogue::TClientDataSet::initialPacket())));
    ClientDataSet1.afterPost = [this](catalogue::TClientDataSet& dataSet) { ClientDataSet1AfterPost(dataSet); };
    // A picture that a post replaces goes on the saver's thread: freeing its memory takes a while.
    ClientDataSet1.releaser = [this](std::shared_ptr<const void> replaced) {
        if (saver_) saver_->release(std::move(replaced));
    };
    ClientDataSet1.afterDelete = [this](catalogue::TClientDataSet& dataSet) { ClientDataSet1AfterDelete(dataSet); };
    takeLocaleSeparator();

    const QString bitmapFilter = QStringLiteral("Immagini Bitmap (*.bmp)|*.bmp");
    OpenDialog1.Title = QStringLiteral("Seleziona l'immagine");
    OpenDialog1.Filter = bitmapFilter + u'|' + allImagesFilter();
    OpenDialog1.DefaultExt = QStringLiteral("*.bmp");
    SaveDialog1.Title = QStringLiteral("Slav l'immagine");
    SaveDialog1.Filter = bitmapFilter;
    SaveDialog1.DefaultExt = QStringLiteral("*.bmp");
}

void TForm1::releaseComponents() {
    // The table closes first, without a post: a record being edited is dropped and nothing is
    // written. Then the bound controls go, before the data source and the table they point to.
    try {
        ClientDataSet1.close();
    } catch (...) {
        // A bound control that fails while hearing of the close must not end the program here.
    }
    delete GroupBox1;
    delete Splitter1;
    delete GroupBox2;
    GroupBox1 = nullptr;
    Splitter1 = nullptr;
    GroupBox2 = nullptr;
    DBImage1 = nullptr;
    Button1 = nullptr;
    Button2 = nullptr;
    DBText1 = nullptr;
    DBText2 = nullptr;
    DBNavigator1 = nullptr;
    DBGrid1 = nullptr;
    DataSource1.setDataSet(nullptr);
}

void TForm1::takeLocaleSeparator() { ClientDataSet1.setThousandSeparator(QLocale().groupSeparator().toStdString()); }

void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) {
        // The change reaches every widget in turn: no modal box may open in the middle of it.
        controls::TApplication::queueErrors([this] {
            takeLocaleSeparator();
            if (DBText2 != nullptr) DBText2->refresh();
        });
        if (DBGrid1 != nullptr) DBGrid1->viewport()->update();
    }
    QWidget::changeEvent(event);
}

std::string TForm1::cataloguePath() const {
    return seams_.cataloguePath.empty() ? catalogue::cataloguePath() : seams_.cataloguePath;
}

files::FileSystem& TForm1::fileSystem() const {
    return seams_.fileSystem != nullptr ? *seams_.fileSystem : files::FileSystem::standard();
}

void TForm1::FormCreate(QObject*) {
    files::FileSystem& fileSystem = this->fileSystem();
    catalogue::CatalogueLock lock;
    try {
        lock = catalogue::loadCatalogueForChange(ClientDataSet1, cataloguePath(), fileSystem);
    } catch (const base::EFOpenError& error) {
        // Held by another window or by vimbrola-cds: the user must learn why, not only that it failed.
        if (error.reason() != catalogue::kOpenInAnotherProgram) throw;
        throw base::EFOpenError(std::string(error.what()) + ": " + error.reason());
    }
    // The saver's signal comes from its thread; the news are taken on the window's. Called by name,
    // so that nothing of ours is built on the saver's thread for the window's to read: the hand-over
    // happens inside Qt, which ThreadSanitizer cannot see.
    saver_ = std::make_unique<catalogue::CatalogueSaver>(
        std::move(lock), [this] { QMetaObject::invokeMethod(this, "takeSaverNews", Qt::QueuedConnection); });
}

void TForm1::ClientDataSet1AfterPost(catalogue::TClientDataSet&) {
    // Files being added are saved together once the last is in.
    if (adding_ == nullptr) saveInBackground();
}

void TForm1::ClientDataSet1AfterDelete(catalogue::TClientDataSet&) { saveInBackground(); }

// The file is written on the saver's thread, through the same atomic save, to the file locked at the
// load: the window goes on at once, whatever the catalogue's size. A failure is shown when it happens.
void TForm1::saveInBackground() {
    if (!saver_) throw base::EFCreateError(base::cannotCreateFile(cataloguePath()));
    ClientDataSet1.mergeChangeLog();
    catalogue::TClientDataSet::SnapshotForSave snapshot = ClientDataSet1.snapshotForSave();
    saver_->save(std::move(snapshot.write), std::move(snapshot.saved), std::move(snapshot.salvage));
    setCursor(Qt::BusyCursor);
}

bool TForm1::saving() const { return saver_ && saver_->busy(); }

void TForm1::takeSaverNews() {
    if (!saver_) return;
    // The records read from the file just saved, so that the one before it can go.
    // The file replaced goes to the saver, which closes it off this thread and beside the saves:
    // closing it frees its blocks.
    saver_->release(ClientDataSet1.adoptSavedFile(cataloguePath()));
    if (!saver_->busy()) unsetCursor();
    for (const std::exception_ptr& failure : saver_->takeFailures())
        controls::TApplication::showExceptionInTurn(withSystemReason(failure));
}

bool TForm1::settleEditBeforeClose() {
    if (!askBeforeClosing_) return true;
    const catalogue::DataSetState state = ClientDataSet1.state();
    const bool editing = state == catalogue::DataSetState::Edit || state == catalogue::DataSetState::Insert;
    if (!editing || !(ClientDataSet1.modified() || (DBImage1 != nullptr && DBImage1->pendingChange()))) return true;
    // The same form as the navigator's delete confirmation.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Conferma"),
                    QStringLiteral("Post the changes to the record before closing?"), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* post = box.addButton(QStringLiteral("S\u00ec"), QMessageBox::ActionRole);
    QPushButton* discard = box.addButton(QStringLiteral("No"), QMessageBox::ActionRole);
    QPushButton* stay = box.addButton(QStringLiteral("Annulla"), QMessageBox::ActionRole);
    box.setDefaultButton(post);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == post) return controls::TApplication::reportErrors([this] { ClientDataSet1.post(); });
    if (box.clickedButton() == discard)
        return controls::TApplication::reportErrors([this] { ClientDataSet1.cancel(); });
    return false;
}

void TForm1::finishSaves() {
    if (saving()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        saver_->wait();
        QApplication::restoreOverrideCursor();
    }
    takeSaverNews();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (adding_ != nullptr) {
        // The files added so far are saved first; the window closes after that.
        closeAfterAdding_ = true;
        adding_->cancel();
        event->ignore();
        return;
    }
    if (!settleEditBeforeClose()) {
        event->ignore();
        return;
    }
    finishSaves();
    QWidget::closeEvent(event);
}

void TForm1::closeWithoutAsking() {
    askBeforeClosing_ = false;
    close();
}

void TForm1::Button1Click(QObject*) {
    if (!OpenDialog1.Execute()) return;
    loadPictureFromFile(OpenDialog1.FileName);
}

void TForm1::loadPictureFromFile(const QString& fileName) {
    // A picture that fails to load leaves the view's own picture as it was.
    picture::Picture loaded = imaging::loadPictureFile(fileName.toStdString(), fileSystem());
    if (loaded.kind() == picture::PictureKind::Icon && controls::iconImage(loaded).isNull())
        throw base::EInvalidGraphic("Icon image is not valid");
    DBImage1->setPicture(std::move(loaded));
    if (!ClientDataSet1.active())
        throw base::EDatabaseError("No catalogue is open, so the picture cannot be put into a record");
    ClientDataSet1Name.setAsString(fileName.toStdString());
    ClientDataSet1Size.setAsInteger(FileSizeOnDisk(fileName));
}

void TForm1::addPictureFiles(const QStringList& fileNames) {
    if (fileNames.isEmpty() || adding_ != nullptr) return;
    if (!ClientDataSet1.active()) throw base::EDatabaseError("No catalogue is open, so no pictures can be added");
    // A changed record is posted (and saved) or an unchanged one dropped, as moving off it would.
    ClientDataSet1.checkBrowseMode();

    QProgressDialog progress(QStringLiteral("Aggiunta delle immagini al catalogo..."), QStringLiteral("Annulla"), 0,
                             static_cast<int>(fileNames.size()), this);
    progress.setWindowTitle(controls::TApplication::title());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(seams_.addingProgressDelay);
    adding_ = &progress;
    QStringList failures;
    // Pictures added since the last save: they are held in memory until a save, after which the
    // table reads them from the file. A drop of many photographs is saved on the way in as well, so
    // that it never needs more memory than that much.
    std::uint64_t unsavedBytes = 0;
    bool unsaved = false;
    {
        const auto done = qScopeGuard([this] { adding_ = nullptr; });
        for (qsizetype index = 0; index < fileNames.size(); ++index) {
            // The progress box takes its clicks here, between files.
            progress.setValue(static_cast<int>(index));
            if (progress.wasCanceled()) break;
            const QString& fileName = fileNames[index];
            progress.setLabelText(QStringLiteral("Aggiunta di ") + fileName);
            try {
                tools::NewRecord record = tools::readPictureFile(fileName.toStdString(), fileSystem());
                const std::uint64_t pictureBytes = record.image.size();
                ClientDataSet1.append();
                try {
                    ClientDataSet1Image.setValue(std::move(record.image));
                    ClientDataSet1Name.setAsString(record.name);
                    ClientDataSet1Size.setAsInteger(record.size);
                    ClientDataSet1.post();
                } catch (...) {
                    if (ClientDataSet1.state() == catalogue::DataSetState::Insert) ClientDataSet1.cancel();
                    throw;
                }
                unsaved = true;
                unsavedBytes += pictureBytes;
                if (unsavedBytes >= seams_.addingSaveBytes) {
                    // The save before must have ended and the table moved into its file first, or
                    // the new snapshot would keep the pictures that one took in memory too.
                    while (saving()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    takeSaverNews();
                    saveInBackground();
                    unsaved = false;
                    unsavedBytes = 0;
                }
            } catch (const std::exception& error) {
                failures << fileName + QStringLiteral(": ") + controls::TApplication::errorBoxText(error);
            }
        }
        // Which closes it, and stops the timer that would show it later.
        progress.setValue(progress.maximum());
    }
    if (unsaved) saveInBackground();
    if (!failures.isEmpty()) {
        const qsizetype failed = failures.size();
        QString text = failed == 1 ? QStringLiteral("1 file was not added:")
                                   : QString::number(failed) + QStringLiteral(" files were not added:");
        constexpr qsizetype kShown = 10;
        text += u'\n';
        for (qsizetype index = 0; index < std::min(failed, kShown); ++index) text += u'\n' + failures[index];
        if (failed > kShown) text += QStringLiteral("\n... and %1 more").arg(failed - kShown);
        QMessageBox box(QMessageBox::Warning, controls::TApplication::title(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        if (failed > kShown) box.setDetailedText(failures.join(u'\n'));
        box.exec();
    }
    if (closeAfterAdding_) {
        closeAfterAdding_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::Button2Click(QObject*) {
    if (!SaveDialog1.Execute()) return;
    const picture::Picture* shown = DBImage1->picture();
    if (shown == nullptr) return;
    const picture::Picture picture = *shown;
    picture::savePictureFile(picture, SaveDialog1.FileName.toStdString(), fileSystem());
}

void TForm1::DBGrid1DrawColumnCell(controls::TDBGrid& Sender, const controls::TRect& Rect, int,
                                   controls::TColumn& Column, controls::TGridDrawState State) {
    catalogue::TField& imageField = Sender.dataSource()->dataSet()->fieldByName("Image");
    const controls::TRect inner{Rect.Left + 1, Rect.Top + 1, Rect.Right - 1, Rect.Bottom - 1};
    if (Column.field() != &imageField) {
        Sender.DefaultDrawDataCell(inner, Column.field(), State);
        return;
    }
    // The picture is sampled straight from the field's bytes at the canvas's device resolution:
    // only the pixels that reach the cell are read, however large the picture, and it fails as a
    // full decode of the same bytes would.
    const QRect pixels = Sender.canvasPixelRect(inner);
    QImage thumbnail(pixels.size(), QImage::Format_RGB32);
    if (thumbnail.isNull() && !pixels.isEmpty())
        throw base::EOutOfMemory("Out of memory while expanding memory stream");
    // A picture of the held file is read piece by piece: its headers and the rows that are shown,
    // checked against the file once for the whole thumbnail, before any of it is shown. A file changed
    // meanwhile may have given bytes that fail to decode: the change is what is said then.
    const catalogue::PieceReading reading = dynamic_cast<catalogue::TBlobField&>(imageField).pieceReading();
    bool drawn = false;
    try {
        drawn =
            picture::drawThumbnail(reading.size, reading.read, thumbnail.width(), thumbnail.height(),
                                   reinterpret_cast<std::uint32_t*>(thumbnail.bits()), thumbnail.bytesPerLine() / 4);
    } catch (...) {
        if (reading.confirm) reading.confirm();
        throw;
    }
    if (reading.confirm) reading.confirm();
    if (drawn && !pixels.isEmpty()) Sender.drawCanvasPixels(pixels.topLeft(), thumbnail);
}

std::int32_t TForm1::FileSizeOnDisk(QString FileName) { return files::fileSizeOnDisk(FileName.toStdString()); }
