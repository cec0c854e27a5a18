#pragma once

// Answers every modal message box that opens while it exists, and records what each one showed.
// A box is answered by the next queued answer (a button's text, a key, or any action on the box),
// or by its default button when nothing is queued. Any other modal (a file dialog, say) is answered
// only by an answer queued for it with queueDialog. The test fails, and the modal is closed so that
// nothing hangs, when an answer names no button of its box or leaves the box open, or when a modal
// opens that nothing was queued for.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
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
    // The answer to the next modal that is not a message box; the test fails when that modal is no
    // `Dialog`. For example, typing a file's name as a user would (selectFile does not take a name
    // before the dialog has read its folder):
    //     boxes.queueDialog<QFileDialog>([&](QFileDialog& dialog) {
    //         auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    //         QTest::keyClicks(name, path);
    //         QTest::keyClick(name, Qt::Key_Return);
    //     });
    template <typename Dialog>
    void queueDialog(std::function<void(Dialog&)> answer) {
        dialogAnswers_.append([answer = std::move(answer)](QWidget& modal) {
            if (auto* dialog = qobject_cast<Dialog*>(&modal)) {
                answer(*dialog);
            } else {
                fail("a modal of another kind opened than the one an answer was queued for: " + describe(modal));
                close(modal);
            }
        });
    }
    // Runs while a box is open, before it is answered.
    std::function<void(QMessageBox&)> whileOpen;

    QList<Seen> seen;

    QStringList texts() const {
        QStringList result;
        for (const Seen& box : seen) result << box.text;
        return result;
    }

private:
    using ModalAnswer = std::function<void(QWidget&)>;

    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == answering_) return;
        answering_ = modal;
        auto* box = qobject_cast<QMessageBox*>(modal);
        ModalAnswer respond;
        if (box != nullptr) {
            record(*box);
            if (whileOpen) whileOpen(*box);
            Answer answer = answers_.isEmpty() ? byText(QString()) : answers_.takeFirst();
            respond = [answer = std::move(answer)](QWidget& opened) { answer(static_cast<QMessageBox&>(opened)); };
        } else if (!dialogAnswers_.isEmpty()) {
            respond = dialogAnswers_.takeFirst();
        } else {
            fail("a modal opened that no answer was queued for: " + describe(*modal));
            close(*modal);
            return;
        }
        // Answered from a timer of its own, so that this one goes on answering what the answer
        // itself opens (a dialog's confirmation box, say).
        QTimer::singleShot(0, this, [respond = std::move(respond), modal = QPointer<QWidget>(modal)] {
            if (modal == nullptr) return;
            respond(*modal);
            if (modal != nullptr && modal->isVisible()) {
                fail("the answer left it open: " + describe(*modal));
                close(*modal);
            }
        });
    }

    void record(const QMessageBox& box) {
        Seen record{box.windowTitle(),
                    box.text(),
                    box.icon(),
                    {},
                    {},
                    box.windowModality() == Qt::ApplicationModal,
                    box.parentWidget() != nullptr,
                    {}};
        for (QAbstractButton* button : box.buttons()) record.buttons << button->text();
        QList<QAbstractButton*> placed = box.buttons();
        std::sort(placed.begin(), placed.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* button : placed) record.buttonsLeftToRight << button->text();
        if (box.defaultButton() != nullptr) record.defaultButton = box.defaultButton()->text();
        seen << record;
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
                const QList<QAbstractButton*> buttons = box.buttons();
                const auto named = std::find_if(buttons.begin(), buttons.end(),
                                                [&](QAbstractButton* button) { return button->text() == text; });
                if (named != buttons.end()) {
                    (*named)->click();
                } else {
                    fail("the answer \"" + text + "\" names no button of the box: " + describe(box));
                    box.done(0);
                }
            }
        };
    }

    static QString describe(const QWidget& modal) {
        const auto* box = qobject_cast<const QMessageBox*>(&modal);
        return QString::fromLatin1(modal.metaObject()->className()) + " \"" + modal.windowTitle() + "\"" +
               (box != nullptr ? " saying \"" + box->text() + "\"" : QString());
    }

    // Called from the timer, outside the test function: records the failure, which the test
    // function's result then shows.
    static void fail(const QString& message) {
        QTest::qFail(qPrintable("ModalBoxAnswerer: " + message), __FILE__, __LINE__);
    }

    static void close(QWidget& modal) {
        if (auto* dialog = qobject_cast<QDialog*>(&modal))
            dialog->reject();
        else
            modal.close();
    }

    QTimer timer_;
    QPointer<QWidget> answering_;
    QList<Answer> answers_;
    QList<ModalAnswer> dialogAnswers_;
};
