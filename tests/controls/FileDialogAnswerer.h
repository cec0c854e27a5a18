#pragma once

// Answers to file dialogs for ModalBoxAnswerer::queueDialog, given as a user gives them: the name
// typed into the dialog's file name box and Enter, or Esc for "<Esc>". Each answer first records what
// the dialog showed when it opened.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QScreen>
#include <QStringList>
#include <QTest>

#include <functional>

struct SeenFileDialog {
    QString title;
    QStringList filterList;  // the entries of the file type list, as shown
    QString typedName;       // the file name box as the dialog opened
    QString directory;
    QString defaultSuffix;
    QFileDialog::AcceptMode acceptMode;
    QFileDialog::FileMode fileMode;
    QFileDialog::Options options;
    bool applicationModal;
    QPoint position;        // of its frame
    QSize size;             // inside the frame
    QRect freeScreen;       // the available part of its screen
    int chosenFilter = -1;  // the entry of the file type list chosen as it opened
};

inline SeenFileDialog seenFileDialog(QFileDialog& dialog) {
    auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* typeList = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    SeenFileDialog seen{dialog.windowTitle(),
                        {},
                        nameBox != nullptr ? nameBox->text() : QString(),
                        dialog.directory().absolutePath(),
                        dialog.defaultSuffix(),
                        dialog.acceptMode(),
                        dialog.fileMode(),
                        dialog.options(),
                        dialog.windowModality() == Qt::ApplicationModal,
                        dialog.frameGeometry().topLeft(),
                        dialog.size(),
                        dialog.screen()->availableGeometry()};
    if (typeList != nullptr)
        for (int i = 0; i < typeList->count(); ++i) seen.filterList << typeList->itemText(i);
    if (typeList != nullptr) seen.chosenFilter = typeList->currentIndex();
    return seen;
}

// Types `name` and Enter, or presses Esc for "<Esc>"; what the dialog showed goes to `seen`.
inline std::function<void(QFileDialog&)> typeIntoFileDialog(const QString& name, QList<SeenFileDialog>& seen) {
    return [name, &seen](QFileDialog& dialog) {
        seen << seenFileDialog(dialog);
        auto* nameBox = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == QLatin1String("<Esc>") || nameBox == nullptr) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return;
        }
        // Typed where a user types: the dialog active, its name box focused (only then does the
        // dialog drop the file it had selected in favour of the typed name).
        QApplication::setActiveWindow(&dialog);
        nameBox->setFocus(Qt::OtherFocusReason);
        nameBox->selectAll();
        QTest::keyClicks(nameBox, name);
        // The completer's list would take the Enter for itself.
        if (nameBox->completer() != nullptr && nameBox->completer()->popup() != nullptr)
            nameBox->completer()->popup()->hide();
        QTest::keyClick(nameBox, Qt::Key_Return);
    };
}
