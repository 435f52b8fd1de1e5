// The add-selected-servers form: naming options as one group, the group combo, the shared
// ports and login data.
#include "provisioning/AddSelectedServersDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "provisioning/AddServerDlg.h"
#include "provisioning/BatchDialogParts.h"
#include "provisioning/ServerBatch.h"
#include "uikit/DialogSeams.h"

namespace {

// Control numbers double as Qt object names, by which NamingBox and OnOK find their widgets with
// findChild. They must stay unique within the dialog.
constexpr int IDC_SELECTED_COUNT = 1129;
constexpr int IDC_EXAMPLE_LIST = 1122;
constexpr int IDC_PREFIX = 1117;
constexpr int IDC_NAME_EXAMPLE = 1123;

// Ties a naming option to the number and label of its check box. Creating, finding, checking and
// reading the boxes all go through this table, so a new option also needs a row here.
struct NamingSpec {
    int option;
    int id;
    const char* text;
};
const NamingSpec kNaming[] = {{NameByLastNumber, 1100, "Last number of the IP address"},
                              {NameByFullIp, 1101, "Full IP address"},
                              {NameByOrder, 1105, "Order in the selected list"},
                              {NameByMac, 1102, "MAC Address"}};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Builds the widgets once; the values are filled in by OnInitDialog at each DoModal, so one dialog
// object can be shown again.
CAddSelectedServersDlg::CAddSelectedServersDlg(const GroupList& groups, QWidget* parent)
    : QDialog(parent), shared(NewServerTexts()), groups_(groups) {
    auto* layout = new QVBoxLayout(this);

    auto* countRow = new QHBoxLayout;
    countLabel_ = new QLabel(QStringLiteral("0"), this);
    countLabel_->setObjectName(QString::number(IDC_SELECTED_COUNT));
    countRow->addWidget(countLabel_);
    countRow->addWidget(new QLabel(QStringLiteral("Servers are selected"), this));
    countRow->addStretch(1);
    layout->addLayout(countRow);

    exampleList_ = new QTreeWidget(this);
    exampleList_->setObjectName(QString::number(IDC_EXAMPLE_LIST));
    exampleList_->setRootIsDecorated(false);
    exampleList_->setHeaderLabels(
        {QStringLiteral("IP address"), QStringLiteral("MAC address"), QStringLiteral("IP Mode")});
    for (int column = 0; column < 3; ++column) {
        exampleList_->setColumnWidth(column, 120);
    }
    exampleList_->setFixedHeight(52);
    // Room for the three columns of 120 plus the frame on both sides, since the horizontal scroll
    // bar is switched off.
    exampleList_->setMinimumWidth(3 * 120 + 2 * exampleList_->frameWidth());
    exampleList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(exampleList_);

    auto* naming = new QGroupBox(QStringLiteral("Server Name"), this);
    auto* namingLayout = new QGridLayout(naming);
    int index = 0;
    for (const NamingSpec& spec : kNaming) {
        auto* box = new QCheckBox(QString::fromUtf8(spec.text), naming);
        box->setObjectName(QString::number(spec.id));
        // Two boxes to a row: the third, index 2, goes to row 1, column 0. Four boxes fill rows 0
        // and 1, and the prefix and example use rows 2 and 3; a fifth box would collide with the
        // prefix label.
        namingLayout->addWidget(box, index / 2, index % 2);
        ++index;
    }
    // Connected only after the loop, because NamingBox looks the boxes up by name. The signal is
    // clicked, which setChecked does not emit, so OnNamingOption can set the boxes without calling
    // itself again.
    connect(NamingBox(NameByLastNumber), &QCheckBox::clicked, this,
            &CAddSelectedServersDlg::OnNameByLastNumber);
    connect(NamingBox(NameByFullIp), &QCheckBox::clicked, this,
            &CAddSelectedServersDlg::OnNameByFullIp);
    connect(NamingBox(NameByOrder), &QCheckBox::clicked, this,
            &CAddSelectedServersDlg::OnNameByOrder);
    connect(NamingBox(NameByMac), &QCheckBox::clicked, this, &CAddSelectedServersDlg::OnNameByMac);
    prefixBox_ = new QLineEdit(naming);
    prefixBox_->setObjectName(QString::number(IDC_PREFIX));
    exampleBox_ = new QLineEdit(naming);
    exampleBox_->setObjectName(QString::number(IDC_NAME_EXAMPLE));
    exampleBox_->setReadOnly(true);
    namingLayout->addWidget(new QLabel(QStringLiteral("Prefix :"), naming), 2, 0);
    namingLayout->addWidget(prefixBox_, 2, 1);
    namingLayout->addWidget(new QLabel(QStringLiteral("Server name will be : "), naming), 3, 0);
    namingLayout->addWidget(exampleBox_, 3, 1);
    layout->addWidget(naming);

    auto* group = new QGroupBox(QStringLiteral("Group"), this);
    auto* groupLayout = new QHBoxLayout(group);
    groupCombo_ = CreateGroupCombo(group);
    groupLayout->addWidget(groupCombo_);
    layout->addWidget(group);

    // `fieldBoxes_` is handed over here and used again by OnInitDialog to show the shared values
    // and by OnOK to read them, so this must run before either.
    layout->addLayout(CreateSharedFields(this, 2, fieldBoxes_));

    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QHBoxLayout* buttons = CreateAddCancelRow(this, &ok, &cancel);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAddSelectedServersDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CAddSelectedServersDlg::OnCancel);
    layout->addLayout(buttons);
}

// Null for an option that is not in the table. Callers use the result unchecked, so they may pass
// only options listed there.
QCheckBox* CAddSelectedServersDlg::NamingBox(int option) const {
    for (const NamingSpec& spec : kNaming) {
        if (spec.option == option) {
            return findChild<QCheckBox*>(QString::number(spec.id));
        }
    }
    return nullptr;
}

// A null record ends the call before anything is shown. Whatever result exec gives other than
// IDOK, such as the one from the Escape key, is returned as IDCANCEL.
int CAddSelectedServersDlg::DoModal(const ServerRecordPtr& templateRecord, int mode) {
    if (!templateRecord) {
        return IDCANCEL;
    }
    OnInitDialog(mode);
    return exec() == IDOK ? IDOK : IDCANCEL;
}

// Reads deviceCount, exampleIp, exampleMac, groupName and shared, so the caller must set these
// before DoModal; later changes do not reach the open form.
void CAddSelectedServersDlg::OnInitDialog(int mode) {
    countLabel_->setText(QString::number(deviceCount));
    prefixBox_->clear();
    exampleList_->clear();
    // The tree owns the item, and the clear above deletes the one from an earlier call, so a
    // single example row is shown.
    exampleList_->addTopLevelItem(new QTreeWidgetItem(
        QStringList{Text(exampleIp), Text(exampleMac), QStringLiteral("Fixed IP")}));
    exampleBox_->setText(QStringLiteral("EXAMPLE"));
    ShowSharedFields(fieldBoxes_, shared);
    if (mode == 1) {
        setWindowTitle(QStringLiteral("Add Server"));
    }
    // A local group made just to pass on the group name along with the known groups.
    Group current(groupName);
    FillGroupCombo(groupCombo_, GroupComboEntries(&current, groups_));
    // No option is chosen at the start, and the example box keeps its placeholder until a box is
    // clicked.
    for (const NamingSpec& spec : kNaming) {
        NamingBox(spec.option)->setChecked(false);
    }
}

// The four boxes act as one group of options; the checked one cannot be cleared.
void CAddSelectedServersDlg::OnNamingOption(int option) {
    // Qt has already toggled the clicked box when this runs. Setting all four from `option` checks
    // it again if the click cleared it, and clears the others.
    for (const NamingSpec& spec : kNaming) {
        NamingBox(spec.option)->setChecked(spec.option == option);
    }
    // The example uses the prefix as it stands at the moment of the click.
    exampleBox_->setText(Text(NamingExample(option, prefixBox_->text().toStdString())));
}

void CAddSelectedServersDlg::OnNameByLastNumber() {
    OnNamingOption(NameByLastNumber);
}
void CAddSelectedServersDlg::OnNameByFullIp() {
    OnNamingOption(NameByFullIp);
}
void CAddSelectedServersDlg::OnNameByOrder() {
    OnNamingOption(NameByOrder);
}
void CAddSelectedServersDlg::OnNameByMac() {
    OnNamingOption(NameByMac);
}

// Checks the form before storing anything: on a problem the dialog stays open and namingOption,
// prefix, groupName and shared keep their old values.
void CAddSelectedServersDlg::OnOK() {
    const ServerFormTexts form = ReadSharedFields(fieldBoxes_);
    const FormProblem problem = CheckSharedServerFields(form, kSharedFieldIds);
    if (!problem.Ok()) {
        seams::MessageBox(this, Text(problem.message));
        // Puts the cursor in the faulty field. This relies on controlId being the object name of a
        // line edit in this dialog, because the result of findChild is used without a null test.
        findChild<QLineEdit*>(QString::number(problem.controlId))->setFocus();
        return;
    }
    // At most one box is checked, so at most one assignment happens. With none checked,
    // namingOption keeps the value it had before the dialog.
    for (const NamingSpec& spec : kNaming) {
        if (NamingBox(spec.option)->isChecked()) {
            namingOption = spec.option;
        }
    }
    prefix = prefixBox_->text().toStdString();
    groupName = groupCombo_->currentText().toStdString();
    // The caller reads the four stored members once DoModal has returned IDOK.
    shared = form;
    done(IDOK);
}

// Stores nothing, so the members still hold what the caller put in.
void CAddSelectedServersDlg::OnCancel() {
    done(IDCANCEL);
}
