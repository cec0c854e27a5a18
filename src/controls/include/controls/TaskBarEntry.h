#pragma once

#include <QString>

class QApplication;
class QWidget;

namespace controls {

// The program's entry in the task bar shows the application title, whatever the windows' captions:
// from now on every window of `application` carries `title` as its icon text (unless it has one of
// its own) and, on X11, as the class of its WM_CLASS, which task bars group by and match against a
// desktop file's StartupWMClass. The instance part of WM_CLASS stays the one Qt wrote.
void showTitleInTaskBar(QApplication& application, const QString& title);

// Sets the class of `window`'s WM_CLASS on X11, keeping its instance part; elsewhere it does
// nothing. The window's native window must exist.
void setWindowClass(QWidget& window, const QString& className);

}  // namespace controls
