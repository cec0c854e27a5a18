#pragma once

// Answers every file dialog that opens while it exists, as a user would: types the next queued name
// into the dialog's file name box and presses Enter, or presses Esc for "<Esc>" (and when nothing is
// queued). Records what each dialog showed when it opened.

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QTimer>

class FileDialogAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QStringList filterList;  // the entries of the file type list, as shown
        QString typedName;       // the file name box as the dialog opened
        QString directory;
        QString defaultSuffix;
        QFileDialog::AcceptMode acceptMode;
        QFileDialog::FileMode fileMode;
        QFileDialog::Options options;
        bool applicationModal;
        QPoint position;   // of its frame
        QSize size;        // inside the frame
        QRect freeScreen;  // the available part of its screen
    };

    FileDialogAnswerer() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &FileDialogAnswerer::answer);
        timer_.start();
    }

    void queue(const QStringList& answers) { answers_ << answers; }

    QList<Seen> seen;

private:
    void answer() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || dialog == answering_) return;
        answering_ = dialog;
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* typeList = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        Seen record{dialog->windowTitle(), {}, nameBox != nullptr ? nameBox->text() : QString(),
                    dialog->directory().absolutePath(), dialog->defaultSuffix(), dialog->acceptMode(),
                    dialog->fileMode(), dialog->options(), dialog->windowModality() == Qt::ApplicationModal,
                    dialog->frameGeometry().topLeft(), dialog->size(), dialog->screen()->availableGeometry()};
        if (typeList != nullptr)
            for (int i = 0; i < typeList->count(); ++i) record.filterList << typeList->itemText(i);
        seen << record;
        const QString answer = answers_.isEmpty() ? QStringLiteral("<Esc>") : answers_.takeFirst();
        if (answer == QLatin1String("<Esc>") || nameBox == nullptr) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            // Typed where a user types: the dialog active, its name box focused (only then does
            // the dialog drop the file it had selected in favour of the typed name).
            QApplication::setActiveWindow(dialog);
            nameBox->setFocus(Qt::OtherFocusReason);
            nameBox->selectAll();
            QTest::keyClicks(nameBox, answer);
            // The completer's list would take the Enter for itself.
            if (nameBox->completer() != nullptr && nameBox->completer()->popup() != nullptr)
                nameBox->completer()->popup()->hide();
            QTest::keyClick(nameBox, Qt::Key_Return);
        }
        if (dialog->isVisible()) dialog->reject();
    }

    QTimer timer_;
    QPointer<QFileDialog> answering_;
    QStringList answers_;
};
