#include "controls/TFileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace controls {

namespace {

TFileDialog::Answerer* currentAnswerer = nullptr;

struct FilterEntry {
    QString description;
    QString patterns;  // separated by blanks, as QFileDialog reads them
};

QList<FilterEntry> filterEntries(const QString& filter) {
    QList<FilterEntry> entries;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) pattern = pattern.trimmed();
        entries.append({parts[i], patterns.join(u' ')});
    }
    return entries;
}

}  // namespace

TFileDialog::Answerer::Answerer(Answer answer) : answer_(std::move(answer)), outer_(currentAnswerer) {
    currentAnswerer = this;
}

TFileDialog::Answerer::~Answerer() { currentAnswerer = outer_; }

QStringList TFileDialog::nameFilters() const {
    // The dialog takes the patterns from the last parentheses and, hiding the details, shows what
    // stands before them: the description exactly as written, parentheses of its own included.
    QStringList filters;
    for (const FilterEntry& entry : filterEntries(Filter))
        filters << entry.description + QStringLiteral(" (") + entry.patterns + u')';
    return filters;
}

QStringList TFileDialog::filterDescriptions() const {
    QStringList descriptions;
    for (const FilterEntry& entry : filterEntries(Filter)) descriptions << entry.description;
    return descriptions;
}

QString TFileDialog::defaultSuffix() const {
    QString suffix = DefaultExt;
    while (suffix.startsWith(u'*') || suffix.startsWith(u'.')) suffix.remove(0, 1);
    return suffix;
}

void TFileDialog::configure(QFileDialog& dialog) const {
    dialog.setWindowTitle(Title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
    const QStringList filters = nameFilters();
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
    }
    dialog.setDefaultSuffix(defaultSuffix());
    if (!InitialDir.isEmpty()) dialog.setDirectory(InitialDir);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    dialog.setWindowModality(Qt::ApplicationModal);
}

bool TFileDialog::Execute() {
    if (currentAnswerer != nullptr) {
        const std::optional<QString> chosen = currentAnswerer->answer_(*this);
        if (!chosen) return false;
        FileName = *chosen;
        return true;
    }

    const QPointer<QWidget> activeWindow = QApplication::activeWindow();
    const QPointer<QWidget> focus = QApplication::focusWidget();
    bool chosen = false;
    {
        QFileDialog dialog(activeWindow);
        configure(dialog);
        dialog.adjustSize();
        const QScreen* screen = activeWindow ? activeWindow->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect free = screen->availableGeometry();
            dialog.move(free.x() + (free.width() - dialog.width()) / 2,
                        free.y() + (free.height() - dialog.height()) / 3);
        }
        chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (chosen) {
            FileName = dialog.selectedFiles().constFirst();
            const int index = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
            if (index >= 0) FilterIndex = index + 1;
        }
    }
    // Once the dialog is gone: the window it came from active again, the focus where it was.
    if (activeWindow) {
        activeWindow->activateWindow();
        // The system may take the request for the window it already holds active and not answer;
        // the program's own idea of the active window is set here at once.
        QApplication::setActiveWindow(activeWindow);
    }
    if (focus) focus->setFocus(Qt::OtherFocusReason);
    return chosen;
}

}  // namespace controls
