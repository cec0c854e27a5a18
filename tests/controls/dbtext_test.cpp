// The Name and Size labels: what they show as the table moves and changes, and how they look.

#include <QImage>
#include <QTest>

#include "CatalogueFixture.h"
#include "EscapedErrors.h"
#include "controls/TApplication.h"
#include "controls/TDBText.h"

using controls::TDBText;

class DBTextTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { verifyNoErrorEscaped(); }

    // Both labels share one source, so each table step must reach both of them.
    void showsTheCurrentRecordsDisplayText() {
        CatalogueFixture catalogue;
        // The ampersand must appear as it is, not be taken as a shortcut mark; -1 checks the sign,
        // and the record without a size must give an empty text, not a zero.
        catalogue.fill({{{}, "C:/pictures/first & best.bmp", 1234567}, {{}, "second.bmp", -1}, {{}, "", std::nullopt}});
        TDBText name;
        TDBText size;
        QVERIFY(name.text().isEmpty());
        name.setDataSource(&catalogue.source);
        name.setDataField(QStringLiteral("Name"));
        size.setDataSource(&catalogue.source);
        size.setDataField(QStringLiteral("Size"));
        // Reads both labels anew at each call, so no step compares against an older text.
        const auto shown = [&] { return QStringList{name.text(), size.text()}; };

        QCOMPARE(shown(), (QStringList{"C:/pictures/first & best.bmp", "1,234,567 Bytes"}));
        catalogue.table.next();
        QCOMPARE(shown(), (QStringList{"second.bmp", "-1 Bytes"}));
        catalogue.table.last();
        QCOMPARE(shown(), (QStringList{"", ""}));

        // Values assigned while editing show at once; cancel brings the stored ones back.
        catalogue.table.first();
        catalogue.table.edit();
        catalogue.name.setAsString("città.bmp");
        // Zero is a value and shows as "0 Bytes", unlike the missing size of the third record.
        catalogue.size.setAsInteger(0);
        QCOMPARE(shown(), (QStringList{"città.bmp", "0 Bytes"}));
        catalogue.table.cancel();
        QCOMPARE(shown(), (QStringList{"C:/pictures/first & best.bmp", "1,234,567 Bytes"}));

        catalogue.table.insert();
        QCOMPARE(shown(), (QStringList{"", ""}));
        catalogue.table.cancel();

        catalogue.table.setThousandSeparator(".");
        // The separator is part of the formatting, not of the data, so the label is told to format
        // its text again.
        size.refresh();
        QCOMPARE(size.text(), QStringLiteral("1.234.567 Bytes"));

        catalogue.table.close();
        QCOMPARE(shown(), (QStringList{"", ""}));
        catalogue.table.open();
        QCOMPARE(name.text(), QStringLiteral("C:/pictures/first & best.bmp"));
    }

    // One line from the top left in the window text colour, on the parent's background, cut at the
    // label's edges; never focused.
    void drawsOnTheParentsBackgroundAndCuts() {
        CatalogueFixture catalogue;
        // Two hundred wide letters need far more than the label's 100 pixels, so the text is
        // certain to reach the cut.
        catalogue.fill({{{}, std::string(200, 'W'), 1}});
        QWidget parent;
        parent.resize(200, 60);
        // Makes the parent paint its Window colour, the one the label must let through.
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, QColor(0x20, 0x80, 0x40));
        palette.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0x00));
        parent.setPalette(palette);
        auto* label = new TDBText(&parent);
        // The label covers columns 10 to 109 and rows 10 to 26, so column 110 is the first that
        // must stay free of text.
        label->setGeometry(10, 10, 100, 17);
        label->setDataSource(&catalogue.source);
        label->setDataField(QStringLiteral("Name"));
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);

        const QImage image = parent.grab().toImage();
        const QRgb background = QColor(0x20, 0x80, 0x40).rgb();
        // Counts the pixels that differ from the parent's colour; each comparison adds 0 or 1.
        const auto textPixelsIn = [&](const QRect& area) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) count += image.pixel(x, y) != background;
            return count;
        };
        QVERIFY(textPixelsIn(QRect(10, 10, 100, 17)) > 100);
        QCOMPARE(textPixelsIn(QRect(110, 0, 90, 60)), 0);  // cut at the right edge
        QCOMPARE(image.pixel(10, 2), background);
    }
};

int main(int argc, char** argv) {
    // Must exist before any widget is created.
    controls::TApplication application(argc, argv);
    DBTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dbtext_test.moc"
