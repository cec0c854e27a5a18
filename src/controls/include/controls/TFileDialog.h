#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFileDialog;

namespace controls {

// A modal file dialog on Qt's own (non-native) QFileDialog, with the stored settings of the window's
// description. Execute() offers the name last chosen in this dialog; the chosen file need not
// exist, an existing one is replaced without a question, and only one file can be chosen.
class TFileDialog {
public:
    enum class Kind { Open, Save };

    explicit TFileDialog(Kind kind) : kind_(kind) {}

    QString Title;
    // Entries "description|pattern", separated by "|"; a pattern may list several, split by ";".
    QString Filter;
    // Appended to a typed name without an extension; "*.bmp" and ".bmp" both mean "bmp".
    QString DefaultExt;
    int FilterIndex = 1;
    // The name chosen last; a cancelled dialog keeps it.
    QString FileName;
    // Empty: the dialog decides which folder it shows first.
    QString InitialDir;

    Kind kind() const { return kind_; }

    // Shows the dialog, modal to the whole program, horizontally centred at one third of the free
    // height of the active window's screen, and afterwards gives the active window and the focus
    // back. True when a file was chosen: FileName then holds its full path.
    bool Execute();

    // The filter as the dialog lists it: one "description (patterns)" per entry, and the
    // descriptions alone, which is what the list shows.
    QStringList nameFilters() const;
    QStringList filterDescriptions() const;
    QString defaultSuffix() const;

    // Tests answer dialogs without showing them: while an Answerer exists, Execute() asks it instead
    // of opening a dialog; std::nullopt cancels. Answerers nest, the innermost one answers.
    class Answerer {
    public:
        using Answer = std::function<std::optional<QString>(const TFileDialog&)>;
        explicit Answerer(Answer answer);
        Answerer(const Answerer&) = delete;
        Answerer& operator=(const Answerer&) = delete;
        ~Answerer();

    private:
        Answer answer_;
        Answerer* outer_;
        friend class TFileDialog;
    };

private:
    // Sets up `dialog` from the settings.
    void configure(QFileDialog& dialog) const;

    Kind kind_;
};

struct TOpenDialog : TFileDialog {
    TOpenDialog() : TFileDialog(Kind::Open) {}
};
struct TSaveDialog : TFileDialog {
    TSaveDialog() : TFileDialog(Kind::Save) {}
};

}  // namespace controls
