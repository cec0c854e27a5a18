#pragma once

// What the controls tell assistive technology when what they show changes. Each does nothing while
// no assistive technology is listening.

#include <array>

#include "controls/TDBNavigator.h"

namespace controls {

class TDBGrid;
class TDBText;

void accessibleButtonsChanged(TDBNavigator& navigator, const std::array<bool, TDBNavigator::buttonCount>& before);
void accessibleGridChanged(TDBGrid& grid);
void accessibleTextChanged(TDBText& label);

}  // namespace controls
