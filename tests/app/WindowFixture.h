#pragma once

// The main window on a catalogue file of its own, for the window tests: the file written from
// records, clicks on the navigator, and the file's records read back once the window's background
// save has ended.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CatalogueFixture.h"
#include "ModalBoxAnswerer.h"
#include "RecordingFileSystem.h"
#include "Unit1.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/SharedBytes.h"
#include "controls/TDBNavigator.h"

// A record of a catalogue file as read back from it.
struct StoredRecord {
    std::optional<std::vector<std::uint8_t>> image;  // nothing: the field holds no value
    std::string name;
    std::optional<std::int64_t> size;
};

// Every record of the catalogue file at `path`, in order.
inline std::vector<StoredRecord> storedRecords(const QString& path) {
    CatalogueFixture reader;
    catalogue::loadCatalogue(reader.table, path.toStdString());
    std::vector<StoredRecord> records;
    for (int row = 0; row < reader.table.recordCount(); ++row) {
        reader.table.setRecNo(row + 1);
        StoredRecord record{std::nullopt, reader.name.asString(), reader.size.value()};
        if (!reader.image.isNull()) {
            const auto bytes = reader.image.bytes();
            record.image = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The window on "Immagini.cds" in a temporary directory of its own; boxes are answered throughout.
// A test writes the file, then shows the window and waits for it as it needs.
struct WindowFixture {
    // Declared first, so that it outlives the window whose files may go through it.
    files::testing::RecordingFileSystem fileSystem;
    QTemporaryDir directory;
    QString path = directory.filePath(QStringLiteral("Immagini.cds"));
    ModalBoxAnswerer boxes;
    std::unique_ptr<TForm1> form;

    WindowFixture() = default;
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;
    // A save held at the gate ends, so that the window can go.
    ~WindowFixture() { fileSystem.openGate(); }

    // Writes the catalogue file holding `records` in this order, from a table open on `packet`
    // (the initial packet when none is given).
    void writeRecords(const std::vector<CatalogueFixture::Record>& records,
                      const std::optional<std::vector<std::uint8_t>>& packet = std::nullopt) const {
        CatalogueFixture writer(!packet);
        if (packet) {
            writer.table.setData(catalogue::SharedBytes(*packet));
            writer.table.open();
        }
        writer.fill(records);
        (void)catalogue::saveCatalogue(writer.table, path.toStdString());
    }
    // An empty catalogue file, as the build places one beside the program.
    void writeEmptyFile() const { QFile(path).open(QIODevice::WriteOnly); }

    enum class Files { System, Recorded };
    // Makes the window on the catalogue file and shows it; its files go through `fileSystem` when
    // `Recorded`, else through the system's.
    void show(Files through = Files::System) {
        files::FileSystem* seam = through == Files::Recorded ? &fileSystem : nullptr;
        form = std::make_unique<TForm1>(nullptr, TForm1::Seams{path.toStdString(), std::nullopt, seam});
        form->show();
    }

    catalogue::TClientDataSet& table() const { return form->ClientDataSet1; }

    void click(controls::TDBNavigator::NavigateButton button) const {
        QTest::mouseClick(form->DBNavigator1, Qt::LeftButton, {}, form->DBNavigator1->buttonRect(button).center());
    }

    // Returns once the window's background save has ended: the file then holds what was posted.
    bool saved() const {
        return QTest::qWaitFor([this] { return !form->saving(); }, 10000);
    }
    // The records of the catalogue file once the window's background save has ended; the test
    // fails when it does not end.
    std::vector<StoredRecord> stored() const {
        if (!saved()) QTest::qFail("the background save did not end within 10 s", __FILE__, __LINE__);
        return storedRecords(path);
    }
};
