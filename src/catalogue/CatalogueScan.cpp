#include "catalogue/CatalogueScan.h"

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
                   const std::function<void(const ScannedRecord&)>& eachRecord, files::FileSystem& fileSystem) {
    files::FileStatus status;
    const std::unique_ptr<files::File> file = openForReading(fileSystem, path, status);

    SharedBytes whole;
    std::unique_ptr<PacketInput> input;
    if (status.size == 0) {
        whole = readToEnd(*file);
        if (whole.empty()) return;
        input = std::make_unique<MemoryInput>(whole);
    } else {
        input = std::make_unique<FileInput>(*file, status.size);
    }

    PacketPass pass(*input);
    // The record shown refers to the input's buffer, which ends with this call. The table is closed
    // at the end of the pass, where what a bound control throws passes on; on the way out of an error
    // it is closed all the same, and the error that ended the pass is the one that passes on.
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
        fieldValues.resize(values.size());
        for (std::size_t column = 0; column < values.size(); ++column) {
            const PassValue& value = values[column];
            // Views of the input's buffer, which holds them until the next record.
            fieldValues[column] =
                value.null ? FieldValue{}
                           : FieldValue{SharedBytes(nullptr, input->bytes() + value.index, value.kept), false};
        }
        table.engine()->replaceWithRecord(fieldValues);
        eachRecord(ScannedRecord(number, values));
    }
    closeAtEnd.close();
}

}  // namespace catalogue
