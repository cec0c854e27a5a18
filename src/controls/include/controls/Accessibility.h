#pragma once

namespace controls {

// Lets assistive technology read and work the controls that paint themselves: the navigator's ten
// buttons (named "First" to "Refresh", each with its enabled state and a press action), the grid as
// a table (its title row as column headers, each cell's display text, the current record's row
// selected), the labels with their text and the picture view. Nothing visible changes. Installed
// once by the application object; calling it again does nothing.
void installAccessibleInterfaces();

}  // namespace controls
