/*
 * Shows one field of the current record as a single line of read-only text. Dataset events
 * arriving through the link and both setters end in refresh(), which reads the field and keeps its
 * text in text_. Painting draws from that copy alone and never touches the dataset.
 */
#include "controls/TDBText.h"

#include <QPainter>
#include <QStringView>

#include <algorithm>

#include "AccessibleControls.h"
#include "VisibleText.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataLink.h"
#include "catalogue/TField.h"

namespace controls {

class TDBText::Link : public catalogue::TDataLink {
public:
    explicit Link(TDBText& label) : label_(label) {}

    void dataEvent(catalogue::DataEvent event, catalogue::TField*) override {
        switch (event) {
        // These two concern edits waiting to be stored, and a label holds none.
        case catalogue::DataEvent::FinishEditNotice:
        case catalogue::DataEvent::WriteBackRequest:
            return;
        default:
            label_.refresh();
        }
    }

private:
    TDBText& label_;
};

TDBText::TDBText(QWidget* parent) : QWidget(parent), link_(std::make_unique<Link>(*this)) {
    setFocusPolicy(Qt::NoFocus);
}

TDBText::~TDBText() = default;

void TDBText::setDataSource(catalogue::TDataSource* source) {
    link_->setDataSource(source);
    refresh();
}

catalogue::TDataSource* TDBText::dataSource() const { return link_->dataSource(); }

void TDBText::setDataField(const QString& fieldName) {
    dataField_ = fieldName;
    refresh();
}

void TDBText::refresh() {
    // Stays empty when the link is inactive or the field is not found, so the label clears instead
    // of keeping a stale value.
    QString text;
    if (link_->active()) {
        if (const catalogue::TField* field = link_->dataSet()->findField(dataField_.toStdString()))
            text = QString::fromStdString(field->displayTextStart(kLabelTextLength));
    }
    if (text == text_) return;
    text_ = std::move(text);
    update();
    accessibleTextChanged(*this);
}

void TDBText::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setPen(palette().color(QPalette::WindowText));
    // Only the start of a long text can show; the rest is not shaped.
    qsizetype length = std::min<qsizetype>(text_.size(), static_cast<qsizetype>(visibleTextLength(width())));
    // length is at least 1 here, as the text is not empty and the limit is at least 256 (width 100
    // gives 656). A cut between two surrogates would leave half a character, so it moves back one.
    if (length < text_.size() && text_.at(length - 1).isHighSurrogate()) --length;
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QStringView(text_).left(length).toString());
}

}  // namespace controls
