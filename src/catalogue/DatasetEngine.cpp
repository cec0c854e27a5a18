#include "DatasetEngine.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "base/Exception.h"

namespace catalogue {
namespace {

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Grows the vector geometrically ahead of a push or insert, so that the step itself cannot fail.
template <class Vector>
void makeRoomForOne(Vector& vector) {
    if (vector.size() == vector.capacity()) vector.reserve(std::max<std::size_t>(8, 2 * vector.capacity()));
}

}  // namespace

DatasetEngine::DatasetEngine(DataPacket packet)
    : layout_(std::move(packet.layout)), records_(std::move(packet.records)) {}

int DatasetEngine::findColumn(std::string_view name) const {
    for (std::size_t index = 0; index < layout_.columns.size(); ++index) {
        if (equalIgnoringAsciiCase(layout_.columns[index].name, name)) return static_cast<int>(index);
    }
    return -1;
}

void DatasetEngine::beginEdit(int index) {
    editValues_ = records_[index].values;
    editIndex_ = index;
    editing_ = Edit::Modify;
}

void DatasetEngine::beginInsert(int index) {
    if (records_.size() >= static_cast<std::size_t>(INT_MAX)) {
        throw base::EDBClient("The table cannot hold more than " + std::to_string(INT_MAX) + " records");
    }
    editValues_.assign(layout_.columns.size(), FieldValue{});
    editIndex_ = index;
    editing_ = Edit::Insert;
}

void DatasetEngine::setEditValue(int column, FieldValue value) {
    checkValue(layout_.columns[column], value);
    editValues_[column] = std::move(value);
}

void DatasetEngine::post() {
    if (editing_ == Edit::None) return;
    makeRoomForOne(changeLog_);  // nothing below may fail, so a failed post changes nothing
    if (editing_ == Edit::Insert) {
        makeRoomForOne(records_);
        records_.insert(records_.begin() + editIndex_, PacketRecord{std::move(editValues_)});
        changeLog_.push_back(Change{Change::Kind::Inserted, editIndex_, {}});
    } else {
        std::vector<FieldValue>& stored = records_[editIndex_].values;
        std::swap(stored, editValues_);
        changeLog_.push_back(Change{Change::Kind::Modified, editIndex_, std::move(editValues_)});
    }
    editValues_.clear();
    editing_ = Edit::None;
}

void DatasetEngine::cancel() {
    editValues_.clear();
    editing_ = Edit::None;
}

void DatasetEngine::deleteRecord(int index) {
    makeRoomForOne(changeLog_);
    cancel();
    std::vector<FieldValue> before = std::move(records_[index].values);
    records_.erase(records_.begin() + index);
    changeLog_.push_back(Change{Change::Kind::Deleted, index, std::move(before)});
}

void DatasetEngine::writePacket(DataPacketSink& sink) const { writeDataPacket(layout_, records_, sink); }

}  // namespace catalogue
