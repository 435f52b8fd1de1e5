// The edit with its up-down control.
#include "maintenance/UpDownEdit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

CUpDownEdit::CUpDownEdit(int editId, int upDownId, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QString::number(editId));
    // Eight characters hold at most 99999999, so the text fits an int and the addition in Step
    // cannot overflow.
    edit_->setMaxLength(8);
    upDown_ = new QWidget(this);
    upDown_->setObjectName(QString::number(upDownId));
    auto* arrows = new QVBoxLayout(upDown_);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    for (int delta : {1, -1}) {
        auto* button = new QToolButton(upDown_);
        button->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        button->setAutoRepeat(true);
        button->setFixedSize(16, 11);
        // The lambda copies delta because it runs long after the loop variable is gone; with
        // auto-repeat, a held arrow calls Step again and again.
        connect(button, &QToolButton::clicked, this, [this, delta] { Step(delta); });
        arrows->addWidget(button);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(edit_, 1);
    layout->addWidget(upDown_);
}

void CUpDownEdit::SetValue(int value) {
    edit_->setText(QString::number(value));
}

// Empty or non-numeric text returns false and leaves *value untouched; a null pointer is allowed
// when only the check matters.
bool CUpDownEdit::Value(int* value) const {
    bool ok = false;
    const int number = edit_->text().trimmed().toInt(&ok, 10);
    if (ok && value != nullptr) {
        *value = number;
    }
    return ok;
}

// Like the up-down control: a value outside the range (or none) steps from the nearest end.
void CUpDownEdit::Step(int delta) {
    int value = 0;
    if (!Value(&value)) {
        // With no readable number there is nothing to add to, so either arrow just puts in the
        // minimum.
        value = minimum_;
    } else {
        // With a range of 1 to 100, a typed 500 becomes 100 with either arrow, and 100 stays 100
        // on a further step up. The clamp needs minimum_ not to exceed maximum_.
        value = std::clamp(value + delta, minimum_, maximum_);
    }
    SetValue(value);
}
