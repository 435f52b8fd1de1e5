// The parts the dialogs that add many servers share.
#include "provisioning/BatchDialogParts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int IDC_GROUP_COMBO = 1119;

} // namespace

// Since the combo is editable, its current text may be a name that was never listed; callers read
// the text and not the index.
QComboBox* CreateGroupCombo(QGroupBox* group) {
    auto* combo = new QComboBox(group);
    combo->setObjectName(QString::number(IDC_GROUP_COMBO));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

void FillGroupCombo(QComboBox* combo, const std::vector<std::string>& entries) {
    combo->clear();
    for (const std::string& entry : entries) {
        combo->addItem(QString::fromStdString(entry));
    }
    // With no entries the index stays at -1 and the text is empty.
    combo->setCurrentIndex(0);
}

// Field i takes grid row i / perRow and two columns from (i % perRow) * 2. With perRow 2 the
// password (i = 3) lands in row 1, columns 2 and 3; with 4 all share row 0. `perRow` must not be
// 0.
QGridLayout* CreateSharedFields(QWidget* parent, int perRow, QLineEdit* (&boxes)[4]) {
    auto* fields = new QGridLayout;
    const char* const labels[4] = {"Port", "HTTP Port", "ID", "Password"};
    for (int i = 0; i < 4; ++i) {
        boxes[i] = new QLineEdit(parent);
        boxes[i]->setObjectName(QString::number(kSharedFieldIds[i]));
        fields->addWidget(new QLabel(QString::fromUtf8(labels[i]), parent), i / perRow,
                          (i % perRow) * 2);
        fields->addWidget(boxes[i], i / perRow, (i % perRow) * 2 + 1);
    }
    boxes[3]->setEchoMode(QLineEdit::Password);
    return fields;
}

// Boxes 0 to 3 are port, HTTP port, ID and password, the order of the labels above.
// ReadSharedFields relies on it too, so the three change together.
void ShowSharedFields(QLineEdit* const (&boxes)[4], const ServerFormTexts& texts) {
    boxes[0]->setText(QString::fromStdString(texts.basePort));
    boxes[1]->setText(QString::fromStdString(texts.httpPort));
    boxes[2]->setText(QString::fromStdString(texts.loginId));
    boxes[3]->setText(QString::fromStdString(texts.password));
}

ServerFormTexts ReadSharedFields(const QLineEdit* const (&boxes)[4]) {
    ServerFormTexts texts;
    texts.basePort = boxes[0]->text().toStdString();
    texts.httpPort = boxes[1]->text().toStdString();
    texts.loginId = boxes[2]->text().toStdString();
    texts.password = boxes[3]->text().toStdString();
    return texts;
}

// Both out pointers must be valid. The buttons belong to `parent`, but the caller has to connect
// them and add the returned row to a layout.
QHBoxLayout* CreateAddCancelRow(QWidget* parent, QPushButton** add, QPushButton** cancel) {
    *add = new QPushButton(QStringLiteral("Add"), parent);
    (*add)->setObjectName(QStringLiteral("1"));
    *cancel = new QPushButton(QStringLiteral("Cancel"), parent);
    (*cancel)->setObjectName(QStringLiteral("2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(*add);
    buttons->addWidget(*cancel);
    return buttons;
}
