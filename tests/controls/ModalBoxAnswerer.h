#pragma once

// Answers every modal message box that opens while it exists, and records what each one showed.
// A box is answered by the next queued answer (a button's text, a key, or any action on the box),
// or by its default button when nothing is queued.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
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
        QStringList buttonsLeftToRight;
    };
    using Answer = std::function<void(QMessageBox&)>;

    ModalBoxAnswerer() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &ModalBoxAnswerer::answer);
        timer_.start();
    }

    // Answers for the next boxes, in order: a button's text, or "<Esc>" / "<Enter>" for the key.
    void queue(const QStringList& answers) {
        for (const QString& answer : answers) answers_.append(byText(answer));
    }
    // An answer of its own for the next box, e.g. closing it by its close box.
    void queue(Answer answer) { answers_.append(std::move(answer)); }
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
                    box->windowModality() == Qt::ApplicationModal, box->parentWidget() != nullptr, {}};
        for (QAbstractButton* button : box->buttons()) record.buttons << button->text();
        QList<QAbstractButton*> placed = box->buttons();
        std::sort(placed.begin(), placed.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* button : placed) record.buttonsLeftToRight << button->text();
        if (box->defaultButton() != nullptr) record.defaultButton = box->defaultButton()->text();
        seen << record;
        if (whileOpen) whileOpen(*box);
        const Answer answer = answers_.isEmpty() ? byText(QString()) : answers_.takeFirst();
        answer(*box);
        if (box->isVisible()) box->done(0);
    }

    static Answer byText(const QString& text) {
        return [text](QMessageBox& box) {
            if (text == QLatin1String("<Esc>")) {
                QTest::keyClick(&box, Qt::Key_Escape);
            } else if (text == QLatin1String("<Enter>")) {
                QTest::keyClick(&box, Qt::Key_Return);
            } else if (text.isEmpty()) {
                if (box.defaultButton() != nullptr)
                    box.defaultButton()->click();
                else if (!box.buttons().isEmpty())
                    box.buttons().first()->click();
            } else {
                for (QAbstractButton* button : box.buttons())
                    if (button->text() == text) button->click();
            }
        };
    }

    QTimer timer_;
    QPointer<QMessageBox> answering_;
    QList<Answer> answers_;
};
