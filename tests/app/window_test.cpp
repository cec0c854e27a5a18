// The main window driven with real clicks and keys: start-up with and without a catalogue, the
// record operations through the navigator and their effect on the catalogue file, the grid's keys
// and cancel-on-exit, the splitter, the focus order, the layout and the fatal start-up error.

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

#include "CatalogueFixture.h"
#include "CraftedPackets.h"
#include "EscapedErrors.h"
#include "ModalBoxAnswerer.h"
#include "Program.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/TDataLink.h"
#include "controls/TAlignLayout.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "controls/TDBText.h"
#include "controls/TSplitter.h"

using catalogue::DataSetState;

// Lets DataSetState travel in a QVariant, which the typed test data columns and QFETCH need. The
// macro specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(catalogue::DataSetState)
using controls::TDBNavigator;

namespace {

// What the catalogue file holds before the window opens on it. NoFile matches none of the branches
// in Window's constructor, so nothing is written for it.
enum class Start { NoFile, EmptyFile, ThreeRecords, UndecodableFirstPicture };

// Indexed directly with the NavigateButton value in enabledButtons(), so the order must stay that
// of the enumeration from nbFirst to nbRefresh; a name out of place would report the wrong button
// without any error.
const char* const kButtonNames[] = {"First",  "Prior", "Next", "Last",   "Insert",
                                    "Delete", "Edit",  "Post", "Cancel", "Refresh"};

// A file that cannot be opened gives an empty array, just as an empty file does; a test that cares
// about the difference has to ask whether the file exists, as startsWithoutCatalogue does.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The names stored in a catalogue file, in order.
QStringList storedNames(const QString& path) {
    // Reads the records back from the disk, not from the window's table, so a posted record
    // appears here only after its background save has finished; callers wait with saved() after a
    // post or a confirmed delete.
    QStringList names;
    for (const StoredRecord& record : storedRecords(path)) names << QString::fromStdString(record.name);
    return names;
}

// A window on its own catalogue file in a temporary directory; boxes are answered throughout.
struct Window : WindowFixture {
    // Whether the window came up in time. For UndecodableFirstPicture it says only that the window
    // was exposed; otherwise that it became active, which the tests about focus and keys check
    // before they rely on it.
    bool active = false;

    // Writes the starting file, shows the window on it and waits until it is up. The file has to
    // be in place before show(), since the table is loaded from it at start.
    explicit Window(Start start) {
        if (start == Start::EmptyFile) writeEmptyFile();
        if (start == Start::ThreeRecords) {
            // The stored sizes are plain field values, not the lengths of the bitmaps: 1234567
            // belongs to a picture of 40 by 30 pixels and is there to show the thousands
            // separators. The pictures differ in their dimensions, so pictureShown() tells the
            // records apart, and the last record has no picture at all.
            writeRecords({{makeBmp(40, 30, 0xCC2200), "/pictures/one.bmp", 1234567},
                          {makeBmp(20, 20, 0x0022CC), "/pictures/two.bmp", 2048},
                          {{}, "/pictures/three.bmp", 0}});
        }
        if (start == Start::UndecodableFirstPicture) {
            std::vector<std::uint8_t> twoPlanes = makeBmp(4, 4);
            // Byte 26 is the low byte of the plane count in a BMP: 14 bytes of file header, then
            // offset 12 in the info header. The format demands 1 there, so 2 makes the picture
            // invalid while the catalogue around it stays readable.
            twoPlanes[26] = 2;
            writeRecords({{twoPlanes, "/pictures/broken.bmp", 70}, {makeBmp(8, 8), "/pictures/fine.bmp", 246}});
        }
        // The error box for the broken picture takes the activation, so waiting for an active
        // window would run into the timeout; that start waits for exposure instead.
        show();
        // An error box opening at start keeps the window from becoming active.
        active = start == Start::UndecodableFirstPicture ? QTest::qWaitForWindowExposed(form.get())
                                                         : QTest::qWaitForWindowActive(form.get());
    }

    // Joins the names of the enabled buttons in the navigator's order with single spaces, so one
    // string comparison also proves that the buttons left out are disabled. With no button enabled
    // the result is empty.
    QString enabledButtons() const {
        QStringList names;
        // Steps through the enumeration as integers, which needs its values from nbFirst to
        // nbRefresh to be consecutive.
        for (int b = TDBNavigator::nbFirst; b <= TDBNavigator::nbRefresh; ++b)
            if (form->DBNavigator1->isButtonEnabled(static_cast<TDBNavigator::NavigateButton>(b)))
                names << QLatin1String(kButtonNames[b]);
        return names.join(u' ');
    }

    // The name first, then the size as formatted for display, both as the labels show them and not
    // as the table holds them.
    QStringList labels() const { return {form->DBText1->text(), form->DBText2->text()}; }
};

// Keeps two empty cases apart: (-1, -1) when the view has no picture object, as with a closed
// table, and (0, 0) when it has one without a bitmap, as for a record with no picture or one that
// failed to decode.
QSize pictureShown(const TForm1& form) {
    const picture::Picture* picture = form.DBImage1->picture();
    return picture == nullptr ? QSize(-1, -1) : QSize(picture->bitmap().width(), picture->bitmap().height());
}

}  // namespace

// Each test builds its own window or program run on a catalogue in a temporary directory, so no
// test depends on the records another one left. A slot ending in _data supplies the rows for the
// slot of the same name, which runs once per row. Saves run in the background: a test waits for
// saved() between a post and reading the file, and uses QTRY_ checks for what arrives through the
// event loop, such as a failed save's box or a new layout.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, so an escaped error is
    // charged to the row that caused it.
    void cleanup() { verifyNoErrorEscaped(); }

    void startsWithoutCatalogue() {
        Window window(Start::NoFile);
        // The missing file is reported in one box and the window comes up all the same, with its
        // table closed.
        QCOMPARE(window.boxes.seen.size(), 1);
        QCOMPARE(window.boxes.seen[0].caption, controls::TApplication::title());
        QCOMPARE(window.boxes.seen[0].text, QStringLiteral("Cannot open file %1.").arg(window.path));
        QVERIFY(!window.table().active());
        QCOMPARE(window.enabledButtons(), QString());
        const auto& columns = window.form->DBGrid1->columns();
        // With the table closed the grid keeps a single placeholder column, bound to no field and
        // 64 pixels wide; an open table gives three columns, as the next test checks.
        QCOMPARE(columns.size(), std::size_t{1});
        QCOMPARE(columns[0]->field(), nullptr);
        QCOMPARE(columns[0]->width(), 64);
        QCOMPARE(window.labels(), (QStringList{"", ""}));
        QVERIFY(window.form->DBImage1->picture() == nullptr);
        QVERIFY(window.form->isVisible());

        // Nothing can be done, and the program never creates the file.
        window.click(TDBNavigator::nbInsert);
        // The key press goes to the grid directly, so a closed table also has to withstand
        // navigation that does not come through the disabled buttons.
        QTest::keyClick(window.form->DBGrid1, Qt::Key_Down);
        QVERIFY(!QFile::exists(window.path));
        // Still the one box from the start: neither the click on Insert nor the key raised an
        // error of its own.
        QCOMPARE(window.boxes.seen.size(), 1);
    }

    void startsWithEmptyCatalogue() {
        // A file of zero length is a valid catalogue without records, unlike a missing file: no
        // box appears and the table opens.
        Window window(Start::EmptyFile);
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QVERIFY(window.table().isEmpty());
        // With no records there is nothing to move to or delete, yet Edit stays enabled beside
        // Insert and Refresh.
        QCOMPARE(window.enabledButtons(), QStringLiteral("Insert Edit Refresh"));
        QCOMPARE(window.form->DBGrid1->columns().size(), std::size_t{3});
        QCOMPARE(pictureShown(*window.form), QSize(0, 0));
        // Opening alone must not write: the file is still zero bytes long, not filled with a
        // packet that has no records.
        QCOMPARE(fileBytes(window.path).size(), 0);
    }

    void startsWithFilledCatalogue() {
        Window window(Start::ThreeRecords);
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(window.table().recNo(), 1);
        QCOMPARE(window.labels(), (QStringList{"/pictures/one.bmp", "1,234,567 Bytes"}));
        QCOMPARE(pictureShown(*window.form), QSize(40, 30));
        // First and Prior are off on the first record; in the same way Next and Last go off on the
        // last one below, and the middle record has all four.
        QCOMPARE(window.enabledButtons(), QStringLiteral("Next Last Insert Delete Edit Refresh"));
        window.click(TDBNavigator::nbNext);
        QCOMPARE(window.labels(), (QStringList{"/pictures/two.bmp", "2,048 Bytes"}));
        QCOMPARE(pictureShown(*window.form), QSize(20, 20));
        QCOMPARE(window.enabledButtons(), QStringLiteral("First Prior Next Last Insert Delete Edit Refresh"));
        window.click(TDBNavigator::nbLast);
        QCOMPARE(window.labels(), (QStringList{"/pictures/three.bmp", "0 Bytes"}));
        QCOMPARE(pictureShown(*window.form), QSize(0, 0));
        QCOMPARE(window.enabledButtons(), QStringLiteral("First Prior Insert Delete Edit Refresh"));
    }

    // The picture of the first record cannot be decoded: the catalogue still opens, and the error
    // reaches the box once the window is up.
    void undecodablePictureAtStart() {
        Window window(Start::UndecodableFirstPicture);
        // Waits, because the box opens from the event loop after the window has come up and not
        // while the form is being built.
        QTRY_COMPARE(window.boxes.texts(), QStringList{"Bitmap image is not valid."});
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.table().recordCount(), 2);
        // The failure concerns the picture alone: the labels show the broken record's name and
        // size, and the view falls back to an empty picture.
        QCOMPARE(window.labels(), (QStringList{"/pictures/broken.bmp", "70 Bytes"}));
        QCOMPARE(pictureShown(*window.form), QSize(0, 0));
        window.click(TDBNavigator::nbNext);
        // Moving on to a record with a good picture shows it, so the earlier failure does not
        // stick to the view.
        QCOMPARE(pictureShown(*window.form), QSize(8, 8));
    }

    // The file's column name holds rich text markup, and the error message quotes that name. A
    // QMessageBox left to detect the format by itself could render the markup, so the box has to
    // be set to plain text and show the name literally.
    void craftedCatalogueIsReportedAsPlainText() {
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("Immagini.cds"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const std::vector<std::uint8_t> packet = packetWithColumnNamed(kRichTextName);
        file.write(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size()));
        file.close();
        ModalBoxAnswerer boxes;
        QList<Qt::TextFormat> formats;
        // Set before the form is built, since loading the file is what leads to the box, and the
        // format can be read only while the box is open.
        boxes.whileOpen = [&](QMessageBox& box) { formats << box.textFormat(); };
        TForm1 form(nullptr, TForm1::Seams{path.toStdString(), std::nullopt});
        form.show();
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(formats, QList<Qt::TextFormat>{Qt::PlainText});
        // The name has to appear in the message unaltered, markup included.
        QVERIFY(boxes.texts().at(0).contains(QString::fromStdString(kRichTextName)));
        QVERIFY(!form.ClientDataSet1.active());
    }

    // Inserts from the second record. The new record goes in before the current one, so the file
    // ends up in the order one, new, two, three.
    void insertAndPostRewriteTheFile() {
        Window window(Start::ThreeRecords);
        window.click(TDBNavigator::nbNext);
        window.click(TDBNavigator::nbInsert);
        QCOMPARE(window.table().state(), DataSetState::Insert);
        QCOMPARE(window.labels(), (QStringList{"", ""}));
        QCOMPARE(pictureShown(*window.form), QSize(0, 0));
        // During an insert Edit is off while Post and Cancel are on. The buttons for moving stay
        // on although the record is not posted yet.
        QCOMPARE(window.enabledButtons(), QStringLiteral("First Prior Next Last Insert Delete Post Cancel Refresh"));
        window.form->ClientDataSet1Name.setAsString("/pictures/new.bmp");
        // The label follows the field at once, before the post.
        QCOMPARE(window.labels()[0], QStringLiteral("/pictures/new.bmp"));

        window.click(TDBNavigator::nbPost);
        // The post returns before the file is written; reading the names without this wait could
        // still find the old file.
        QVERIFY(window.saved());
        QVERIFY(window.boxes.seen.isEmpty());
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(storedNames(window.path),
                 (QStringList{"/pictures/one.bmp", "/pictures/new.bmp", "/pictures/two.bmp", "/pictures/three.bmp"}));
        const QByteArray packet = fileBytes(window.path);
        QCOMPARE(packet.left(4), QByteArray::fromHex("9619e0bd"));
    }

    // The same rename is made twice, first cancelled and then posted. The second round shows that
    // the rename does reach the file once posted, so the unchanged bytes after the first are the
    // effect of Cancel.
    void editThenCancelLeavesTheFile() {
        Window window(Start::ThreeRecords);
        const QByteArray before = fileBytes(window.path);
        window.click(TDBNavigator::nbEdit);
        QCOMPARE(window.table().state(), DataSetState::Edit);
        // The first record is current, so First and Prior are off; Edit gives way to Post and
        // Cancel, as during an insert.
        QCOMPARE(window.enabledButtons(), QStringLiteral("Next Last Insert Delete Post Cancel Refresh"));
        window.form->ClientDataSet1Name.setAsString("/pictures/renamed.bmp");
        window.click(TDBNavigator::nbCancel);
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.labels()[0], QStringLiteral("/pictures/one.bmp"));
        // Compares the whole file byte for byte, which also rules out a rewrite that kept the same
        // names but changed anything else.
        QCOMPARE(fileBytes(window.path), before);

        window.click(TDBNavigator::nbEdit);
        window.form->ClientDataSet1Name.setAsString("/pictures/renamed.bmp");
        window.click(TDBNavigator::nbPost);
        QVERIFY(window.saved());
        QCOMPARE(storedNames(window.path)[0], QStringLiteral("/pictures/renamed.bmp"));
    }

    // Enter has to act as the default button, OK, and Esc as Annulla, so the four rows come down
    // to two outcomes.
    void deleteAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("OK") << "OK" << true;
        QTest::newRow("Enter") << "<Enter>" << true;
        QTest::newRow("Annulla") << "Annulla" << false;
        QTest::newRow("Esc") << "<Esc>" << false;
    }
    void deleteAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        Window window(Start::ThreeRecords);
        const QByteArray before = fileBytes(window.path);
        // Queued before the click, because the box is modal: the click does not return until the
        // box has been answered.
        window.boxes.queue({answer});
        window.click(TDBNavigator::nbDelete);
        QCOMPARE(window.boxes.seen.size(), 1);
        const ModalBoxAnswerer::Seen& box = window.boxes.seen[0];
        QCOMPARE(box.caption, QStringLiteral("Conferma"));
        QCOMPARE(box.text, QStringLiteral("Delete record?"));
        QCOMPARE(box.buttons, (QStringList{"OK", "Annulla"}));
        QCOMPARE(box.defaultButton, QStringLiteral("OK"));
        // Waits in the refused rows too, so that the comparison below is not made while a save
        // might still be running.
        QVERIFY(window.saved());
        if (deleted) {
            QCOMPARE(storedNames(window.path), (QStringList{"/pictures/two.bmp", "/pictures/three.bmp"}));
            // After a delete the record that followed becomes the current one.
            QCOMPARE(window.labels()[0], QStringLiteral("/pictures/two.bmp"));
        } else {
            // A refused delete leaves the file identical to the byte and the three records in the
            // table.
            QCOMPARE(fileBytes(window.path), before);
            QCOMPARE(window.table().recordCount(), 3);
        }
    }

    // Takes two failures by two routes: Refresh fails within the click itself, so its box is
    // checked at once, while the post fails later in the background save, so its box has to be
    // waited for.
    void failuresReachTheErrorBox() {
        Window window(Start::ThreeRecords);
        // Refresh is enabled on an open table, but this table is loaded from a file and has no
        // provider to refresh from, so the click has to end in the error box.
        window.click(TDBNavigator::nbRefresh);
        QCOMPARE(window.boxes.texts(), QStringList{"ClientDataSet1: Missing data provider or data packet."});

        // A catalogue file that cannot be replaced: the post stays in memory, the file as it was, and
        // the box says why, as no later action will.
        QVERIFY(QFile::setPermissions(window.path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        // Taken after the permissions are changed; the owner may still read the file, so it can be
        // compared again at the end.
        const QByteArray before = fileBytes(window.path);
        window.click(TDBNavigator::nbEdit);
        window.form->ClientDataSet1Name.setAsString("/pictures/renamed.bmp");
        window.click(TDBNavigator::nbPost);
        QVERIFY(window.saved());
        // The second box in total; the first is the one from Refresh above.
        QTRY_COMPARE(window.boxes.seen.size(), 2);
        QCOMPARE(window.boxes.seen[1].text,
                 QStringLiteral("Cannot create file %1: the file is read-only.").arg(window.path));
        // The post itself succeeded, so the table is back in Browse with the new name showing,
        // although the file still holds the old one.
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QCOMPARE(window.labels()[0], QStringLiteral("/pictures/renamed.bmp"));
        QCOMPARE(fileBytes(window.path), before);
    }

    void gridKeys() {
        Window window(Start::ThreeRecords);
        controls::TDBGrid* grid = window.form->DBGrid1;
        // The click lands 3 pixels above the lower edge, below the rows: the grid takes the focus
        // while record 1 stays current, which is why the first Down leads to record 2.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(5, grid->viewport()->height() - 3));
        QTRY_VERIFY(grid->hasFocus());
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(window.table().recNo(), 2);
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(window.table().recNo(), 3);
        // Down on the last record must not append a new one, so the count stays at 3.
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(window.table().recordCount(), 3);
        QTest::keyClick(grid, Qt::Key_Home);
        QCOMPARE(window.labels()[0], QStringLiteral("/pictures/one.bmp"));
        // The grid is read-only, so its Insert key must not start a new record; inserting is left
        // to the navigator.
        QTest::keyClick(grid, Qt::Key_Insert);
        QCOMPARE(window.table().state(), DataSetState::Browse);

        window.click(TDBNavigator::nbEdit);
        // Esc in the grid cancels an edit that was begun from the navigator, and the focus stays
        // in the grid.
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(window.table().state(), DataSetState::Browse);
        QVERIFY(grid->hasFocus());
    }

    // Insert from the navigator, then a click on "Carica da disco": leaving the grid cancels the
    // unmodified new record; leaving the picture view does not.
    void insertCancelledWhenTheGridLosesTheFocus_data() {
        QTest::addColumn<bool>("focusInGrid");
        QTest::addColumn<DataSetState>("state");
        QTest::newRow("grid focused") << true << DataSetState::Browse;
        QTest::newRow("picture view focused") << false << DataSetState::Insert;
    }
    void insertCancelledWhenTheGridLosesTheFocus() {
        QFETCH(bool, focusInGrid);
        QFETCH(DataSetState, state);
        Window window(Start::ThreeRecords);
        // Answers the file dialog that the click on Button1 opens as if the user had cancelled it;
        // without an answer the test would stop at a dialog waiting for input. It stays in force
        // until the end of the test.
        const controls::TFileDialog::Answerer cancelDialogs([](const controls::TFileDialog&) { return std::nullopt; });
        QWidget* focused = focusInGrid ? static_cast<QWidget*>(window.form->DBGrid1) : window.form->DBImage1;
        // The grid takes its mouse input on its viewport, a child widget of its own, while the
        // picture view is clicked directly.
        QTest::mouseClick(focusInGrid ? window.form->DBGrid1->viewport() : focused, Qt::LeftButton, {}, QPoint(5, 30));
        QTRY_VERIFY(focused->hasFocus());
        window.click(TDBNavigator::nbInsert);
        // Clicking the navigator must not take the focus. If it did, the grid would be left
        // already here and the new record cancelled before the click on the button.
        QVERIFY(focused->hasFocus());
        QCOMPARE(window.table().state(), DataSetState::Insert);
        QTest::mouseClick(window.form->Button1, Qt::LeftButton);
        QTRY_VERIFY(window.form->Button1->hasFocus());
        // The count below is 3 in both rows, as the unposted record is not counted, so the state
        // is what tells a cancelled insert from one still open.
        QCOMPARE(window.table().state(), state);
        QCOMPARE(window.table().recordCount(), 3);
    }

    // Only a left click moves the focus to the picture view or a button: a right or middle click
    // leaves it in the grid, which keeps the new record.
    void onlyALeftClickTakesTheFocusFromTheGrid_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("kept");
        // Three targets with two buttons each give six rows in which the focus and the new record
        // stay in the grid.
        for (const char* target : {"DBImage1", "Button1", "Button2"}) {
            QTest::addRow("right on %s", target) << target << Qt::RightButton << true;
            QTest::addRow("middle on %s", target) << target << Qt::MiddleButton << true;
        }
        // The only row with a left click takes the picture view, because a left click on Button1
        // would open a file dialog and this test installs no answerer for one.
        QTest::addRow("left on DBImage1") << "DBImage1" << Qt::LeftButton << false;
    }
    void onlyALeftClickTakesTheFocusFromTheGrid() {
        QFETCH(QString, target);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, kept);
        Window window(Start::ThreeRecords);
        QVERIFY(window.active);
        // Looks the component up by its object name, so the names in the rows have to match those
        // the form gives its widgets.
        auto* widget = window.form->findChild<QWidget*>(target);
        QVERIFY(widget != nullptr);
        QTest::mouseClick(window.form->DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(5, 30));
        QTRY_VERIFY(window.form->DBGrid1->hasFocus());
        window.click(TDBNavigator::nbInsert);
        QTest::mouseClick(widget, button, {}, QPoint(5, 5));
        QCOMPARE(window.form->DBGrid1->hasFocus(), kept);
        QCOMPARE(widget->hasFocus(), !kept);
        // The state follows the focus: as long as the grid keeps it the insert stays open, and
        // leaving the grid cancels the unmodified record.
        QCOMPARE(window.table().state(), kept ? DataSetState::Insert : DataSetState::Browse);
        QCOMPARE(window.table().recordCount(), 3);
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // Enter and Return press the focused button as Space does: "Carica da disco" opens its dialog.
    void enterPressesTheFocusedButton_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("Return") << Qt::Key_Return << Qt::KeyboardModifiers() << 1;
        // The Enter key of the keypad arrives with the keypad modifier set, so the check for
        // modifiers has to let that one through.
        QTest::newRow("Enter on the keypad") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << 1;
        QTest::newRow("Space") << Qt::Key_Space << Qt::KeyboardModifiers() << 1;
        // Return with Ctrl is not a press of the button, so no dialog may open.
        QTest::newRow("Ctrl+Return") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
    }
    void enterPressesTheFocusedButton() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, dialogs);
        Window window(Start::ThreeRecords);
        QVERIFY(window.active);
        int asked = 0;
        // Counts the dialogs and cancels each one, so the test sees whether the button was pressed
        // without a real dialog appearing.
        const controls::TFileDialog::Answerer cancelDialogs([&](const controls::TFileDialog&) {
            ++asked;
            return std::nullopt;
        });
        // The focus starts in the picture view; two Tabs lead through Button2 to Button1, and each
        // key is sent to the widget that has the focus by then.
        QVERIFY(window.form->DBImage1->hasFocus());
        QTest::keyClick(window.form->DBImage1, Qt::Key_Tab);
        QTest::keyClick(window.form->Button2, Qt::Key_Tab);
        QVERIFY(window.form->Button1->hasFocus());
        QTest::keyClick(window.form->Button1, key, modifiers);
        QCOMPARE(asked, dialogs);
        QVERIFY(window.boxes.seen.isEmpty());
    }

    // The upper box starts 161 pixels high, and the height expected is 161 plus the distance
    // unless a limit applies. A drag by -130 leaves 31, which is kept; -131 would leave 30, the
    // minimum, and collapses the box to 0. Downwards the limit is 435 - 39 = 396: with the 9
    // pixels of the splitter, that leaves 30 for the lower box.
    void splitterDrag_data() {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<int>("height");
        QTest::newRow("down") << 50 << false << 211;
        QTest::newRow("up, above the minimum") << -130 << false << 31;
        QTest::newRow("up to the minimum collapses") << -131 << false << 0;
        QTest::newRow("far up") << -400 << false << 0;
        QTest::newRow("down beyond the limit") << 1000 << false << 435 - 39;
        QTest::newRow("Esc during the drag") << 50 << true << 161;
        QTest::newRow("press and release") << 0 << false << 161;
    }
    void splitterDrag() {
        QFETCH(int, distance);
        QFETCH(bool, escape);
        QFETCH(int, height);
        Window window(Start::ThreeRecords);
        controls::TSplitter* splitter = window.form->Splitter1;
        // Inside the splitter, which is 9 pixels high. The moves below are relative to this point,
        // so the distance dragged is exactly the row's value.
        const QPoint press(100, 4);
        QTest::mousePress(splitter, Qt::LeftButton, {}, press);
        // Goes half the way first, so that the drag consists of several moves, as with a real
        // mouse.
        QTest::mouseMove(splitter, press + QPoint(0, distance / 2));
        QTest::mouseMove(splitter, press + QPoint(0, distance));
        QCOMPARE(window.form->GroupBox2->height(), 161);  // only the band moves during the drag
        // Sent to the widget with the keyboard focus, because the splitter never takes the focus
        // and a real Esc would not go to it first.
        if (escape) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, press + QPoint(0, distance));
        QTRY_COMPARE(window.form->GroupBox2->height(), height);
        QTRY_COMPARE(splitter->y(), height);
        // The lower box fills what is left below the splitter: for a height of 211 it starts at
        // 220 and is 435 - 211 - 9 = 215 high.
        QCOMPARE(window.form->GroupBox1->geometry(), QRect(0, height + 9, 535, 435 - height - 9));
    }

    // A click on the splitter without a drag opens a collapsed box at the minimum height of 30,
    // not at the 161 it had before.
    void collapsedBoxOpensAgain() {
        Window window(Start::ThreeRecords);
        controls::TSplitter* splitter = window.form->Splitter1;
        QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(100, 4));
        QTest::mouseMove(splitter, QPoint(100, -300));
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(100, -300));
        QTRY_COMPARE(window.form->GroupBox2->height(), 0);
        QTest::mouseClick(splitter, Qt::LeftButton, {}, QPoint(100, 4));
        QTRY_COMPARE(window.form->GroupBox2->height(), 30);
    }

    void focusOrder() {
        Window window(Start::ThreeRecords);
        TForm1& form = *window.form;
        QTRY_VERIFY(form.DBImage1->hasFocus());
        // The order begins after the picture view, which has the focus at the start, and ends with
        // it, so the loop also proves that the last Tab wraps round.
        const QList<QWidget*> order = {form.Button2, form.Button1, form.DBGrid1, form.DBImage1};
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Starts one before the end, since the picture view at the end of the list has the focus
        // already. The loop goes back through the grid and Button1 to Button2.
        for (auto previous = order.rbegin() + 1; previous != order.rend(); ++previous) {
            // Qt reports Shift+Tab as the key Backtab with the Shift modifier, so this is what a
            // real keyboard would send.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), *previous);
        }
        // One more step back from Button2 wraps round to the picture view.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), form.DBImage1);
        window.click(TDBNavigator::nbNext);
        QCOMPARE(QApplication::focusWidget(), form.DBImage1);
        // The casts give the elements of the braced list one common type; with the different
        // widget classes the loop could not deduce it.
        for (QWidget* never : {static_cast<QWidget*>(form.DBNavigator1), static_cast<QWidget*>(form.DBText1),
                               static_cast<QWidget*>(form.DBText2), static_cast<QWidget*>(form.Splitter1),
                               static_cast<QWidget*>(form.GroupBox1), static_cast<QWidget*>(form.GroupBox2)})
            QCOMPARE(never->focusPolicy(), Qt::NoFocus);
    }

    void geometry_data() {
        QTest::addColumn<QSize>("grow");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QRect>("rect");
        // Rectangles are relative to the parent, so the navigator's y of 15 counts from the top of
        // its group box. Of the 100 by 50 pixels added, the upper box, the splitter and the labels
        // take only the width, the lower box and the picture both, and the two buttons neither.
        const struct {
            const char* name;
            QRect start;
            QRect wider;  // 100 pixels wider, 50 higher
        } expected[] = {
            {"GroupBox2", {0, 0, 535, 161}, {0, 0, 635, 161}},     {"DBNavigator1", {2, 15, 531, 25}, {2, 15, 631, 25}},
            {"DBGrid1", {2, 40, 531, 119}, {2, 40, 631, 119}},     {"Splitter1", {0, 161, 535, 9}, {0, 161, 635, 9}},
            {"GroupBox1", {0, 170, 535, 265}, {0, 170, 635, 315}}, {"Button1", {8, 16, 89, 25}, {8, 16, 89, 25}},
            {"Button2", {104, 16, 89, 25}, {104, 16, 89, 25}},     {"DBText1", {200, 16, 326, 17}, {200, 16, 426, 17}},
            {"DBText2", {200, 32, 326, 17}, {200, 32, 426, 17}},   {"DBImage1", {8, 48, 518, 209}, {8, 48, 618, 259}},
        };
        // Each component gives two rows, one for the window as designed and one after it has
        // grown.
        for (const auto& component : expected) {
            QTest::addRow("%s at start", component.name) << QSize(0, 0) << component.name << component.start;
            QTest::addRow("%s widened", component.name) << QSize(100, 50) << component.name << component.wider;
        }
    }
    void geometry() {
        QFETCH(QSize, grow);
        QFETCH(QString, component);
        QFETCH(QRect, rect);
        Window window(Start::ThreeRecords);
        TForm1& form = *window.form;
        // Checked before the component, so that a different font or window size fails here and not
        // as a puzzling difference in one rectangle.
        QCOMPARE(QFontMetrics(form.font()).height(), 13);            // the figures hold for this text height
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(231, 185));  // the outer corner, as designed
        QCOMPARE(form.size(), QSize(535, 435));
        form.resize(form.size() + grow);
        auto* widget = form.findChild<QWidget*>(component);
        QVERIFY(widget != nullptr);
        // The layout may follow the resize only once events are processed, so the rectangle is
        // waited for.
        QTRY_COMPARE(widget->geometry(), rect);
    }

    void navigatorButtonsShareTheWidth() {
        Window window(Start::ThreeRecords);
        const auto widths = [&] {
            QList<int> result;
            for (int b = TDBNavigator::nbFirst; b <= TDBNavigator::nbRefresh; ++b)
                result << window.form->DBNavigator1->buttonRect(static_cast<TDBNavigator::NavigateButton>(b)).width();
            return result;
        };
        // The navigator is 531 pixels wide, so ten buttons get 53 each and one pixel is left over,
        // which goes to the sixth button. At 631 pixels the same division gives 63 each and again
        // one extra.
        QCOMPARE(widths(), (QList<int>{53, 53, 53, 53, 53, 54, 53, 53, 53, 53}));
        window.form->resize(635, 435);
        QTRY_COMPARE(widths(), (QList<int>{63, 63, 63, 63, 63, 64, 63, 63, 63, 63}));
    }

    void windowSettings() {
        Window window(Start::EmptyFile);
        TForm1& form = *window.form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Vimbrola"));
        QCOMPARE(form.font().pixelSize(), 11);
        QCOMPARE(form.GroupBox2->title(), QStringLiteral("Immagini"));
        QCOMPARE(form.GroupBox1->title(), QStringLiteral("Immagine"));
        QCOMPARE(form.Button1->text(), QStringLiteral("Carica da disco"));
        QCOMPARE(form.Button2->text(), QStringLiteral("Salva su disco"));
        QVERIFY(!form.windowIcon().isNull());
        // No minimum size may creep in from the layout; the window can be made smaller than its
        // contents.
        QCOMPARE(form.minimumSize(), QSize(0, 0));
        QCOMPARE(form.OpenDialog1.Title, QStringLiteral("Seleziona l'immagine"));
        QCOMPARE(form.SaveDialog1.Title, QStringLiteral("Slav l'immagine"));
        QCOMPARE(form.SaveDialog1.Filter, QStringLiteral("Immagini Bitmap (*.bmp)|*.bmp"));
        QCOMPARE(form.OpenDialog1.DefaultExt, QStringLiteral("*.bmp"));
        QCOMPARE(form.ClientDataSet1Name.size(), 255);
        // gridKeys relies on this: a read-only grid neither appends on Down nor inserts on the
        // Insert key.
        QCOMPARE(form.DBGrid1->readOnly(), true);
        // The global pointer refers to the window as long as it exists; the tests that close or
        // destroy it check that it is null afterwards.
        QCOMPARE(Form1, &form);
        QCOMPARE(form.findChild<QWidget*>(QStringLiteral("DBImage1")), form.DBImage1);
    }

    void thousandsSeparatorFollowsTheLocale() {
        Window window(Start::ThreeRecords);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Changing the default locale does not by itself tell the window, so the event is sent by
        // hand, after the change, for the label to be formatted anew.
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(window.form.get(), &change);
        QCOMPARE(window.labels()[1], QStringLiteral("1.234.567 Bytes"));
        // Setting the C locale and sending the event again shows that the label follows in both
        // directions, and leaves the commas that other tests expect.
        QLocale::setDefault(QLocale::c());
        QCoreApplication::sendEvent(window.form.get(), &change);
        QCOMPARE(window.labels()[1], QStringLiteral("1,234,567 Bytes"));
    }

    // From its load until it goes, the window owns its catalogue: vimbrola-cds add and a second window
    // are refused at once, across every save of the window, and the window's records stay whole.
    void ownsItsCatalogue() {
        Window window(Start::ThreeRecords);
        const QString picture = window.directory.filePath(QStringLiteral("new.bmp"));
        {
            // The block closes the file before the other program reads it, so the whole picture is
            // on the disk by then.
            QFile file(picture);
            const std::vector<std::uint8_t> bmp = makeBmp(8, 8);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(bmp.data()), static_cast<qint64>(bmp.size()));
        }
        // Runs the command-line program to its end and returns its exit code and error output as
        // one string, so a single comparison covers both.
        const auto runAdd = [&] {
            QProcess add;
            add.start(QStringLiteral(VIMBROLA_CDS), {QStringLiteral("add"), window.path, picture});
            add.waitForFinished(30000);
            return QStringLiteral("%1 %2").arg(add.exitCode()).arg(QString::fromUtf8(add.readAllStandardError()));
        };
        const QString refused =
            QStringLiteral("1 Cannot open file %1: the catalogue is open in another program.\n").arg(window.path);
        QStringList expectedNames = storedNames(window.path);
        // Every save replaces the file at the name, so holding the catalogue has to carry over
        // from one file to the next. The attempt to add comes before each of the ten saves and
        // once more after the last.
        for (int save = 1; save <= 10; ++save) {
            QCOMPARE(runAdd(), refused);
            window.click(TDBNavigator::nbEdit);
            window.form->ClientDataSet1Name.setAsString(QStringLiteral("/pictures/save%1.bmp").arg(save).toStdString());
            window.click(TDBNavigator::nbPost);
            QVERIFY(window.saved());
            // The edits all go to the first record; the other names have to stay as they were
            // through every save.
            expectedNames[0] = QStringLiteral("/pictures/save%1.bmp").arg(save);
            QCOMPARE(storedNames(window.path), expectedNames);
        }
        QCOMPARE(runAdd(), refused);

        {
            // The second window starts as after any failed load: its table closed.
            TForm1 second(nullptr, TForm1::Seams{window.path.toStdString(), std::nullopt});
            // The box comes while the second form is being built, so no waiting is needed. It also
            // shows that the catalogue is refused to a second window in the same process.
            QCOMPARE(
                window.boxes.texts(),
                QStringList{
                    QStringLiteral("Cannot open file %1: the catalogue is open in another program.").arg(window.path)});
            QVERIFY(!second.ClientDataSet1.active());
        }
        // The second form has gone by now, and the first can still delete and save. No answer is
        // queued for the question, so this relies on the answerer's default confirming it.
        window.click(TDBNavigator::nbDelete);
        QVERIFY(window.saved());
        expectedNames.removeFirst();
        QCOMPARE(storedNames(window.path), expectedNames);
        QCOMPARE(window.boxes.texts().last(), QStringLiteral("Delete record?"));

        // Once the window has gone, the catalogue is free.
        window.form.reset();
        // Only the exit code is compared here: 0 and the space after it, without the error output
        // that follows.
        QCOMPARE(runAdd().left(2), QStringLiteral("0 "));
        // The add succeeded, so the file holds one record more than the window left in it.
        QCOMPARE(storedNames(window.path).size(), expectedNames.size() + 1);
    }

    // Closing with a changed record being edited asks whether to post it: "S\u00ec" posts and saves it
    // before the program ends, "No" drops it, "Annulla" (or Esc) keeps the window open with the edit.
    // An unchanged edit is closed without a question and nothing is written.
    void closingAsksAboutAChangedEdit_data() {
        // A row gives one answer for each box expected and the number of attempts to close, of
        // which the last has to succeed. "Go back, then post" closes twice: Annulla keeps the
        // window open, then Enter takes the default and posts.
        QTest::addColumn<bool>("change");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<int>("closes");
        QTest::newRow("unchanged") << false << QStringList{} << QStringLiteral("/pictures/one.bmp") << 1;
        QTest::newRow("post") << true << QStringList{QStringLiteral("S\u00ec")}
                              << QStringLiteral("/pictures/changed.bmp") << 1;
        QTest::newRow("discard") << true << QStringList{QStringLiteral("No")} << QStringLiteral("/pictures/one.bmp")
                                 << 1;
        QTest::newRow("go back, then post") << true << QStringList{QStringLiteral("Annulla"), QStringLiteral("<Enter>")}
                                            << QStringLiteral("/pictures/changed.bmp") << 2;
        QTest::newRow("Esc, then discard") << true << QStringList{QStringLiteral("<Esc>"), QStringLiteral("No")}
                                           << QStringLiteral("/pictures/one.bmp") << 2;
    }
    void closingAsksAboutAChangedEdit() {
        QFETCH(bool, change);
        QFETCH(QStringList, answers);
        QFETCH(QString, storedName);
        QFETCH(int, closes);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("Immagini.cds"));
        {
            CatalogueFixture writer;
            writer.fill({{{}, "/pictures/one.bmp", 1}});
            catalogue::saveCatalogue(writer.table, path.toStdString());
        }
        const QByteArray before = fileBytes(path);
        ModalBoxAnswerer boxes;
        boxes.queue(answers);
        QList<bool> closed;
        QList<DataSetState> statesAfterClose;
        // Runs inside the program's event loop, because runProgram() creates the form and returns
        // only after the window has closed.
        QTimer::singleShot(50, [&] {
            Form1->ClientDataSet1.edit();
            // Entering Edit is not a change yet; assigning the field is what makes the close ask.
            if (change) Form1->ClientDataSet1Name.setAsString("/pictures/changed.bmp");
            for (int attempt = 0; attempt < closes; ++attempt) {
                closed << Form1->close();
                // A successful close may already have taken the window away, so the pointer is
                // checked first, and the state is recorded only for the attempts that were
                // refused.
                if (Form1 != nullptr && !closed.back()) statesAfterClose << Form1->ClientDataSet1.state();
            }
        });
        QCOMPARE(runProgram(TForm1::Seams{path.toStdString(), std::nullopt}), 0);
        // As many boxes as answers: an unchanged edit asks nothing, and no question comes twice
        // for one attempt.
        QCOMPARE(boxes.seen.size(), answers.size());
        for (const ModalBoxAnswerer::Seen& box : boxes.seen) {
            QCOMPARE(box.caption, QStringLiteral("Conferma"));
            QCOMPARE(box.text, QStringLiteral("Post the changes to the record before closing?"));
            QCOMPARE(box.icon, QMessageBox::Question);
            QCOMPARE(box.buttonsLeftToRight,
                     (QStringList{QStringLiteral("S\u00ec"), QStringLiteral("No"), QStringLiteral("Annulla")}));
            QCOMPARE(box.defaultButton, QStringLiteral("S\u00ec"));
        }
        QCOMPARE(closed.size(), closes);
        QVERIFY(closed.back());
        // One entry for each refused close, so two attempts give one Edit and a single attempt
        // gives an empty list.
        QCOMPARE(statesAfterClose, QList<DataSetState>(closes - 1, DataSetState::Edit));
        QCOMPARE(storedNames(path), QStringList{storedName});
        // Where the old name is expected, the file has to be the same to the byte, which rules out
        // a save that wrote the same record again.
        if (storedName == QLatin1String("/pictures/one.bmp")) QCOMPARE(fileBytes(path), before);
        QCOMPARE(Form1, nullptr);
    }

    // A bound control that fails while it hears of the close when the window goes: the window is
    // destroyed all the same, and the program goes on.
    void destroyedWhileABoundControlFails() {
        // Throws only when the state changes and the table is no longer active, that is on the
        // close. Attaching it and the notices of an open table go through without an error.
        struct FailingOnClose : catalogue::TDataLink {
            void dataEvent(catalogue::DataEvent event, catalogue::TField*) override {
                if (event == catalogue::DataEvent::StateChanged && !active()) throw std::runtime_error("refused");
            }
        } failing;
        // Declared after the link, so the link outlives the window and can still be asked for its
        // data source at the end.
        Window window(Start::ThreeRecords);
        failing.setDataSource(&window.form->DataSource1);
        // A QPointer becomes null when its object is deleted, so it shows that the form's child
        // widgets were destroyed too.
        QPointer<QWidget> grid = window.form->DBGrid1;
        // An error leaving a destructor would end the program, so getting past this line is
        // already part of what is tested.
        window.form.reset();
        QVERIFY(grid.isNull());
        QCOMPARE(Form1, nullptr);
        // The data source was a member of the form, so the link has to be detached from it;
        // otherwise it would point to an object that no longer exists.
        QCOMPARE(failing.dataSource(), nullptr);
    }

    // The table cannot open from its initial packet: the fatal box, exit code 1, no window shown.
    void unreadableInitialPacketIsFatal() {
        QTemporaryDir directory;
        ModalBoxAnswerer boxes;
        bool windowShown = false;
        // Looks for a visible main window while the box is open, since afterwards the program has
        // ended. The flag keeps a true once found.
        boxes.whileOpen = [&](QMessageBox&) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                windowShown = windowShown || (qobject_cast<TForm1*>(widget) != nullptr && widget->isVisible());
        };
        // A valid initial packet cut to its first 50 bytes, so the table fails to open before any
        // catalogue file comes into play.
        std::vector<std::uint8_t> packet = catalogue::TClientDataSet::initialPacket();
        packet.resize(50);
        const int exitCode =
            runProgram(TForm1::Seams{directory.filePath(QStringLiteral("Immagini.cds")).toStdString(), packet});
        QCOMPARE(exitCode, 1);
        QCOMPARE(boxes.seen.size(), 1);
        const ModalBoxAnswerer::Seen& box = boxes.seen[0];
        QCOMPARE(box.caption, QStringLiteral("Application Error"));
        // Only the start and the end of the text are fixed; the reason in between is left open,
        // and the full text is printed if the check fails.
        QVERIFY2(box.text.startsWith(QStringLiteral("Exception EDBClient in module app_window_test at 00000000.\r\n")),
                 qPrintable(box.text));
        QVERIFY(box.text.endsWith(QStringLiteral(".\r\n")));
        // No main window is on the screen at this point, so the box has to stand on its own.
        QVERIFY(!box.hasOwner);
        QVERIFY(!windowShown);
        QCOMPARE(Form1, nullptr);
    }
};

// Creates the application object before the test object, as widgets need one, and uses
// TApplication, whose title the error boxes carry, in place of the plain one that Qt Test's own
// main macro would create.
int main(int argc, char** argv) {
    controls::TApplication application(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
