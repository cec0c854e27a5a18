#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/CatalogueSaver.h"
#include "catalogue/TBlobField.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataSource.h"
#include "catalogue/TLargeintField.h"
#include "catalogue/TStringField.h"
#include "controls/TDBGrid.h"
#include "controls/TFileDialog.h"

class QGroupBox;
class QProgressDialog;
class QPushButton;

namespace controls {
class TDBImage;
class TDBNavigator;
class TDBText;
class TSplitter;
}  // namespace controls

// The main window: the catalogue's grid and navigator above a splitter, the current record's path,
// size and picture below it, and the two buttons that load and save pictures.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Replacements for what the window otherwise takes from its surroundings; tests use them.
    struct Seams {
        // Empty: the catalogue beside the executable.
        std::string cataloguePath;
        // The packet the table opens from while the window is built, in place of the initial one.
        std::optional<std::vector<std::uint8_t>> initialPacket;
        // The file system that the catalogue is loaded and saved through, and pictures are saved
        // through; null: the system's.
        files::FileSystem* fileSystem = nullptr;
        // How long adding dropped files runs before its progress is shown, in milliseconds.
        int addingProgressDelay = 500;
        // How many bytes of pictures added files may take before they are saved on the way in.
        std::uint64_t addingSaveBytes = std::uint64_t{256} << 20;
    };

    // Builds the window with all its components, opens the table from its initial packet (errors
    // pass on: the window cannot be made) and runs FormCreate (errors go to the error box).
    explicit TForm1(QWidget* parent = nullptr);
    TForm1(QWidget* parent, Seams seams);
    ~TForm1() override;

    // The components, in the order the window declares them.
    controls::TDBImage* DBImage1 = nullptr;
    QPushButton* Button1 = nullptr;
    catalogue::TDataSource DataSource1;
    catalogue::TClientDataSet ClientDataSet1;
    catalogue::TBlobField ClientDataSet1Image;
    catalogue::TStringField ClientDataSet1Name;
    catalogue::TLargeintField ClientDataSet1Size;
    QPushButton* Button2 = nullptr;
    controls::TOpenDialog OpenDialog1;
    controls::TSaveDialog SaveDialog1;
    controls::TDBText* DBText1 = nullptr;
    controls::TDBText* DBText2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    controls::TSplitter* Splitter1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    controls::TDBNavigator* DBNavigator1 = nullptr;
    controls::TDBGrid* DBGrid1 = nullptr;

    // The event handlers.
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void ClientDataSet1AfterPost(catalogue::TClientDataSet& DataSet);
    void ClientDataSet1AfterDelete(catalogue::TClientDataSet& DataSet);
    void FormCreate(QObject* Sender);
    void DBGrid1DrawColumnCell(controls::TDBGrid& Sender, const controls::TRect& Rect, int DataCol,
                               controls::TColumn& Column, controls::TGridDrawState State);

    // What "Carica da disco" does with the file it was given: the picture (a BMP, icon or metafile,
    // or an image of a format that Qt reads, converted to a bitmap) into the view, then the file's
    // path and size into the current record. Errors pass on; a picture that fails to load leaves
    // the view and the record as they were.
    void loadPictureFromFile(const QString& fileName);

    // Appends one record per file, as vimbrola-cds add makes it (the picture, the absolute path,
    // the size), after the last record, then saves the catalogue once; also on the way in each time
    // the pictures not yet saved take Seams::addingSaveBytes, so that memory stays bounded. A record
    // being edited is finished first, as a move would finish it. A progress box shows once it takes
    // a while; its Annulla stops before the next file, the records added so far staying. A file that
    // cannot be added is skipped, and one box at the end names each such file with the reason.
    void addPictureFiles(const QStringList& fileNames);

    // Closes the window as its close box does, but asks nothing: a record being edited is dropped.
    // For the ends that no one is there to answer (SIGTERM at logout, SIGINT, SIGHUP).
    void closeWithoutAsking();

    // True while a save of the catalogue runs in the background or waits to run.
    bool saving() const;

protected:
    void changeEvent(QEvent* event) override;
    // Asks what to do with a modified record being edited (post, discard, or stay open), then waits
    // for a running save, so that nothing posted is lost, and shows how it ended.
    void closeEvent(QCloseEvent* event) override;

private:
    // The length of the file `FileName` names (resolved against the current directory), its low
    // 32 bits taken as a signed number; -1 when there is no such entry.
    std::int32_t FileSizeOnDisk(QString FileName);

    void readDescription();
    void releaseComponents();
    void takeLocaleSeparator();
    std::string cataloguePath() const;
    files::FileSystem& fileSystem() const;
    // Merges the change log and hands a snapshot of the table to the background save.
    void saveInBackground();
    // On the window's thread, after the saver signalled: the failures go to the error box, the
    // cursor shows whether a save still runs.
    Q_INVOKABLE void takeSaverNews();
    // Returns once the running save and the one queued behind it have ended; their failures are shown.
    void finishSaves();
    // Before the window closes: a record being edited with changes is posted, discarded or kept
    // open as the user answers. Returns whether the window may close; a failed post keeps it open.
    bool settleEditBeforeClose();

    Seams seams_;
    // Made by FormCreate with the catalogue's lock, which it holds until the window goes: no other
    // program changes the catalogue meanwhile. Destroying it waits for its thread, so that no signal
    // of it is sent to a window being destroyed.
    std::unique_ptr<catalogue::CatalogueSaver> saver_;
    bool askBeforeClosing_ = true;
    // While addPictureFiles runs: its progress box, and whether the window is to close after it.
    QProgressDialog* adding_ = nullptr;
    bool closeAfterAdding_ = false;
};

// The window, from the moment the object exists until it is destroyed or fails to be made.
extern TForm1* Form1;
