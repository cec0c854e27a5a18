#pragma once

namespace catalogue {

// What the table tells every bound control, through its data sources.
enum class DataEvent {
    StateChanged,      // every change of mode: open, close, edit or insert starts, back to browse
    DataSetChanged,    // after first, last, insert, post, cancel, delete, refresh
    Scrolled,          // after a move to another record (next, prior, moveBy, setRecNo)
    RecordChanged,     // edit mode starts (the whole record)
    FieldChanged,      // a field of the current record was assigned; the field is named
    FinishEditNotice,  // start of the finish-edit step, of post, of cancel and of delete
    WriteBackRequest,  // controls write their pending values into the record being edited
};

}  // namespace catalogue
