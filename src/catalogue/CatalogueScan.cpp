#include "catalogue/CatalogueScan.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "DataPacket.h"
#include "DatasetEngine.h"
#include "FileInput.h"
#include "base/Exception.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TField.h"
#include "files/FileSystem.h"

namespace catalogue {

std::uint64_t ScannedRecord::valueSize(const TField& field) const {
    const int column = field.columnIndex();
    if (column < 0 || static_cast<std::size_t>(column) >= values_.size()) return 0;
    const PassValue& value = values_[static_cast<std::size_t>(column)];
    return value.null ? 0 : value.size;
}

void scanCatalogue(TClientDataSet& table, const std::string& path, std::uint64_t keepAtMost,
                   const std::function<void(const ScannedRecord&)>& eachRecord) {
    scanCatalogue(table, path, keepAtMost, eachRecord, files::FileSystem::standard());
}

void scanCatalogue(TClientDataSet& table, const std::string& path, std::uint64_t keepAtMost,
                   const std::function<void(const ScannedRecord&)>& eachRecord, files::FileSystem& fileSystem,
                   PassedOver passedOver) {
    files::FileStatus status;
    const std::unique_ptr<files::File> file = openForReading(fileSystem, path, status);

    SharedBytes whole;
    std::unique_ptr<PacketInput> input;
    if (status.size == 0) {
        whole = readToEnd(*file);
        if (whole.empty()) return;
        input = std::make_unique<MemoryInput>(whole);
    } else {
        // Read through, a file goes in pieces of 128 KiB, as cat reads one: fewer calls than in the
        // read-ahead's pieces, and still within the processor's cache.
        const bool read = passedOver == PassedOver::Read;
        input = std::make_unique<FileInput>(*file, status.size, read ? std::size_t{128} << 10 : FileInput::kReadAhead,
                                            read);
    }

    PacketPass pass(*input);
    // The table is closed at the end of the pass, where what a bound control throws passes on; on the
    // way out of an error it is closed all the same, and the error that ended the pass is the one that
    // passes on.
    struct CloseAtEnd {
        TClientDataSet& table;
        bool closed = false;
        void close() {
            closed = true;
            table.close();
            table.setData(SharedBytes());
        }
        ~CloseAtEnd() {
            if (closed) return;
            try {
                table.close();
            } catch (...) {
            }
            try {
                table.setData(SharedBytes());
            } catch (...) {
            }
        }
    } closeAtEnd{table};
    table.open(std::make_unique<DatasetEngine>(pass.layout()));
    std::vector<PassValue> values;
    std::vector<FieldValue> fieldValues;
    for (int number = 1; pass.nextRecord(&values, keepAtMost); ++number) {
        // The values share the input's buffer, which the next record reuses once the table alone held
        // them: a value that `eachRecord` keeps keeps the buffer, and the next record gathers in another.
        fieldValues.resize(values.size());
        for (std::size_t column = 0; column < values.size(); ++column) {
            const PassValue& value = values[column];
            fieldValues[column] = value.null ? FieldValue{} : FieldValue{input->share(value.index, value.kept), false};
        }
        table.showOnlyRecord(fieldValues);
        std::fill(fieldValues.begin(), fieldValues.end(), FieldValue{});
        eachRecord(ScannedRecord(number, values));
        table.showOnlyRecord(fieldValues);
    }
    closeAtEnd.close();
}

}  // namespace catalogue
