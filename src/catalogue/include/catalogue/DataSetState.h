#pragma once

namespace catalogue {

// The table's mode. Closed is the mode of a table that is not open.
enum class DataSetState { Closed, Browse, Edit, Insert };

}  // namespace catalogue
