#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace catalogue {
class TDataSource;
class TField;
}  // namespace catalogue

namespace controls {

// A label showing one field's display text of the current record, also while it is being
// edited; empty while the table is closed. Single line, from the top left, cut at its edges, "&"
// shown as it is, on its parent's background. It never takes the focus.
class TDBText : public QWidget {
    Q_OBJECT

public:
    explicit TDBText(QWidget* parent = nullptr);
    ~TDBText() override;

    // `source` must outlive the label or be detached with setDataSource(nullptr) first.
    void setDataSource(catalogue::TDataSource* source);
    catalogue::TDataSource* dataSource() const;
    void setDataField(const QString& fieldName);
    const QString& dataField() const { return dataField_; }

    // The text shown now: the field's display text, or as much of a very long one as any label
    // could show (the first 65,792 bytes of its UTF-8).
    const QString& text() const { return text_; }
    // Reads the text again, for a change that the table does not announce (the locale's
    // thousands separator).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Link;

    std::unique_ptr<Link> link_;
    QString dataField_;
    QString text_;
};

}  // namespace controls
