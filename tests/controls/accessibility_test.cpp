// What assistive technology reads from the controls that paint themselves, and what it can do with
// them: the navigator's buttons, the grid as a table, the labels and the picture view.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QtTest>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "controls/Accessibility.h"
#include "controls/TApplication.h"
#include "controls/TDBGrid.h"
#include "controls/TDBImage.h"
#include "controls/TDBNavigator.h"
#include "controls/TDBText.h"

using controls::TDBNavigator;

namespace {

// The window's bound controls on a table of three records.
struct Window {
    // Members are destroyed in reverse order, so the host deletes its child controls while the
    // table and its fields still exist. Keep the catalogue declared before the host.
    CatalogueFixture catalogue;
    QWidget host;
    TDBNavigator* navigator = new TDBNavigator(&host);
    controls::TDBGrid* grid = new controls::TDBGrid(&host);
    controls::TDBText* label = new controls::TDBText(&host);
    controls::TDBImage* view = new controls::TDBImage(&host);

    Window() {
        // The three records cover the cases the tests read back: a picture of a known size, no
        // picture at all, and a Size of 0, which is stored as a value and is not the same as an
        // absent one. The first record is current afterwards, so recNo() starts at 1.
        catalogue.fill({{makeBmp(40, 30), "/pictures/one.bmp", 1234},
                        {{}, "/pictures/two.bmp", 2048},
                        {makeBmp(8, 8), "/pictures/three.bmp", 0}});
        host.resize(531, 400);
        navigator->setGeometry(0, 0, 531, 25);
        grid->setGeometry(0, 25, 531, 119);
        label->setGeometry(0, 150, 326, 17);
        view->setGeometry(0, 170, 300, 200);
        navigator->setDataSource(&catalogue.source);
        grid->setDataSource(&catalogue.source);
        grid->setReadOnly(true);
        label->setDataField(QStringLiteral("Name"));
        label->setDataSource(&catalogue.source);
        view->setDataField(QStringLiteral("Image"));
        view->setDataSource(&catalogue.source);
        host.show();
        // The tests compare positions on the screen and look children up by point, so the window
        // has to be up before they ask.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }
    // The body runs before any member goes, so the controls have already let go of the source when
    // the host deletes them.
    ~Window() {
        grid->setDataSource(nullptr);
        label->setDataSource(nullptr);
        view->setDataSource(nullptr);
        navigator->setDataSource(nullptr);
    }
};

// Qt keeps the interface in its own cache and owns it, so the tests don't delete it. Asking again
// for the same object gives the same pointer, which lets interfaces be compared by address.
QAccessibleInterface* accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// A missing interface reads as "-", so it shows up as a wrong entry in a compared list instead of
// crashing the test.
QString nameOf(QAccessibleInterface* interface) {
    return interface != nullptr ? interface->text(QAccessible::Name) : "-";
}

}  // namespace

// Each test builds a Window of its own, takes a control's interface once, and then changes the
// table underneath it. The same interface is asked again afterwards, so its answers have to come
// from the control's present state and not from the moment it was created.
class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the interfaces are installed before any control is
    // queried.
    void initTestCase() { controls::installAccessibleInterfaces(); }
    void cleanup() { verifyNoErrorEscaped(); }

    void navigatorButtonsAreNamedAndPressed() {
        Window window;
        QAccessibleInterface* bar = accessible(window.navigator);
        QCOMPARE(bar->role(), QAccessible::ToolBar);
        QCOMPARE(bar->childCount(), TDBNavigator::buttonCount);
        QStringList names;
        for (int index = 0; index < bar->childCount(); ++index) {
            // Children are numbered like the NavigateButton values; the cast below and the lookups
            // by nbNext or nbEdit further down depend on that order.
            QAccessibleInterface* button = bar->child(index);
            names << nameOf(button);
            QCOMPARE(button->role(), QAccessible::PushButton);
            QCOMPARE(button->parent(), bar);
            QCOMPARE(bar->indexOfChild(button), index);
            const auto which = static_cast<TDBNavigator::NavigateButton>(index);
            // The expected state comes from the navigator itself, so this checks that the two
            // agree, whichever buttons the first record leaves enabled.
            QCOMPARE(bool(button->state().disabled), !window.navigator->isButtonEnabled(which));
            // buttonRect is relative to the navigator while accessibility works in screen
            // coordinates. Only the corner needs mapping, since the size stays the same.
            const QRect onScreen(window.navigator->mapToGlobal(window.navigator->buttonRect(which).topLeft()),
                                 window.navigator->buttonRect(which).size());
            QCOMPARE(button->rect(), onScreen);
            QCOMPARE(bar->childAt(onScreen.center().x(), onScreen.center().y()), button);
        }
        QCOMPARE(names, (QStringList{"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel",
                                     "Refresh"}));

        // Press runs the command once the request is answered; a disabled button does nothing.
        QAccessibleActionInterface* next = bar->child(TDBNavigator::nbNext)->actionInterface();
        QCOMPARE(next->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        next->doAction(QAccessibleActionInterface::pressAction());
        // Still on record 1 straight after the call: the press is carried out later from the event
        // loop, which the next check runs until the record changes.
        QCOMPARE(window.catalogue.table.recNo(), 1);
        QTRY_COMPARE(window.catalogue.table.recNo(), 2);
        QVERIFY(!bar->child(TDBNavigator::nbFirst)->state().disabled);

        window.catalogue.table.edit();
        QVERIFY(bar->child(TDBNavigator::nbEdit)->state().disabled);
        // Edit is disabled while the table is being edited, so this press must have no effect; the
        // Cancel press after it is what returns the table to Browse, still on record 2.
        bar->child(TDBNavigator::nbEdit)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        bar->child(TDBNavigator::nbCancel)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(window.catalogue.table.state(), catalogue::DataSetState::Browse);
        QCOMPARE(window.catalogue.table.recNo(), 2);
    }

    void gridIsATableOfTheRecords() {
        Window window;
        QAccessibleInterface* grid = accessible(window.grid);
        QCOMPARE(grid->role(), QAccessible::Table);
        QAccessibleTableInterface* table = grid->tableInterface();
        QVERIFY(table != nullptr);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 3);
        // The children include the header cells, so there are 4 rows of 3, 12 in all, although
        // rowCount() counts the records alone.
        QCOMPARE(grid->childCount(), 4 * 3);

        const auto row = [&](int r) {
            QStringList texts;
            for (int column = 0; column < table->columnCount(); ++column) texts << nameOf(table->cellAt(r, column));
            return texts;
        };
        QStringList headers;
        for (int column = 0; column < table->columnCount(); ++column) {
            // Row 0 is the first record, not the header; the header is reached through the cell
            // below it.
            QAccessibleInterface* header = table->cellAt(0, column)->tableCellInterface()->columnHeaderCells().value(0);
            QCOMPARE(header->role(), QAccessible::ColumnHeader);
            headers << nameOf(header);
        }
        QCOMPARE(headers, (QStringList{"Image", "Name", "Size"}));
        // The spelling tells whether there is a picture: "(BLOB)" for a field with bytes, "(Blob)"
        // for an empty one.
        QCOMPARE(row(0), (QStringList{"(BLOB)", "/pictures/one.bmp", "1,234 Bytes"}));
        QCOMPARE(row(1), (QStringList{"(Blob)", "/pictures/two.bmp", "2,048 Bytes"}));
        for (int index = 0; index < grid->childCount(); ++index)
            QCOMPARE(grid->indexOfChild(grid->child(index)), index);

        // The current record's row is the selected one.
        QCOMPARE(table->selectedRows(), QList<int>{0});
        QVERIFY(table->cellAt(0, 1)->state().selected);
        QVERIFY(!table->cellAt(1, 1)->state().selected);
        window.catalogue.table.last();
        QCOMPARE(table->selectedRows(), QList<int>{2});
        QVERIFY(table->cellAt(2, 1)->tableCellInterface()->isSelected());

        // A cell is where the grid draws it.
        const controls::TRect cell = window.grid->cellRect(1, 2 - window.grid->topRow());
        // The cell's rectangle is relative to the viewport, not to the grid's frame, so its middle
        // is mapped through the viewport.
        const QPoint centre =
            window.grid->viewport()->mapToGlobal(QPoint((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2));
        QCOMPARE(grid->childAt(centre.x(), centre.y()), table->cellAt(2, 1));

        // A new record shows as a row of its own; a closed table has none.
        window.catalogue.table.insert();
        // The insert happens on the last record, so the new row takes index 2 and three.bmp moves
        // to 3. The new row's Size is blank because it has no value, while the stored 0 reads "0
        // Bytes".
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(row(2), (QStringList{"(Blob)", "", ""}));
        QCOMPARE(row(3), (QStringList{"(BLOB)", "/pictures/three.bmp", "0 Bytes"}));
        window.catalogue.table.close();
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(table->columnCount(), 0);
        QCOMPARE(grid->childCount(), 0);
    }

    void labelAndPictureViewAreNamed() {
        Window window;
        QAccessibleInterface* label = accessible(window.label);
        QCOMPARE(label->role(), QAccessible::StaticText);
        // The label's name is the text it shows and its description is the field. The picture view
        // has no text, so its name is the field and its description the picture's size.
        QCOMPARE(nameOf(label), QStringLiteral("/pictures/one.bmp"));
        QCOMPARE(label->text(QAccessible::Description), QStringLiteral("Name"));
        QAccessibleInterface* view = accessible(window.view);
        QCOMPARE(view->role(), QAccessible::Graphic);
        QCOMPARE(nameOf(view), QStringLiteral("Image"));
        QCOMPARE(view->text(QAccessible::Description), QStringLiteral("40 x 30 pixels"));

        window.catalogue.table.next();
        QCOMPARE(nameOf(label), QStringLiteral("/pictures/two.bmp"));
        QCOMPARE(view->text(QAccessible::Description), QStringLiteral("No picture"));
        // The descriptions must not be supplied through tool tips, which would also pop up for
        // users of the mouse.
        for (QWidget* control : {static_cast<QWidget*>(window.navigator), static_cast<QWidget*>(window.grid),
                                 static_cast<QWidget*>(window.label), static_cast<QWidget*>(window.view)})
            QVERIFY(control->toolTip().isEmpty());
    }
};

int main(int argc, char** argv) {
    // Widgets need an application object, so it is created before the tests and outlives them.
    controls::TApplication application(argc, argv);
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "accessibility_test.moc"
