#pragma once

// Answers every modal message box that opens while it exists, and records what each one showed.
// A box is answered by the button with the next queued text, or by the default button when
// nothing is queued.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

class ModalBoxAnswerer : public QObject {
public:
    struct Seen {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        QStringList buttons;
        QString defaultButton;
        bool applicationModal;
        bool hasOwner;
    };

    ModalBoxAnswerer() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &ModalBoxAnswerer::answer);
        timer_.start();
    }

    // Answers for the next boxes, in order: a button's text, or "<Esc>" / "<Enter>" for the key.
    void queue(QStringList answers) { answers_ += answers; }
    // Runs while a box is open, before it is answered.
    std::function<void(QMessageBox&)> whileOpen;

    QList<Seen> seen;

    QStringList texts() const {
        QStringList result;
        for (const Seen& box : seen) result << box.text;
        return result;
    }

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == answering_) return;
        answering_ = box;
        Seen record{box->windowTitle(), box->text(), box->icon(), {}, {},
                    box->windowModality() == Qt::ApplicationModal, box->parentWidget() != nullptr};
        for (QAbstractButton* button : box->buttons()) record.buttons << button->text();
        if (box->defaultButton() != nullptr) record.defaultButton = box->defaultButton()->text();
        seen << record;
        if (whileOpen) whileOpen(*box);
        const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
        if (answer == QLatin1String("<Esc>")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (answer == QLatin1String("<Enter>")) {
            QTest::keyClick(box, Qt::Key_Return);
        } else if (answer.isEmpty()) {
            if (box->defaultButton() != nullptr)
                box->defaultButton()->click();
            else if (!box->buttons().isEmpty())
                box->buttons().first()->click();
        } else {
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer) button->click();
        }
        if (box->isVisible()) box->done(0);
    }

    QTimer timer_;
    QPointer<QMessageBox> answering_;
    QStringList answers_;
};
