#include "Program.h"

#include <QApplication>

#include <memory>

#include "controls/TApplication.h"

int runProgram(TForm1::Seams seams) {
    std::unique_ptr<TForm1> window;
    try {
        window = std::make_unique<TForm1>(nullptr, std::move(seams));
    } catch (const std::exception& error) {
        controls::TApplication::showFatalException(error);
        return 1;
    }
    window->show();
    QApplication::exec();
    return 0;
}
