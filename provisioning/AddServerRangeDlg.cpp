// The add-by-range form: the octet rows, the naming options, the proposed servers' list with
// its timed sort, and "Add".
#include "provisioning/AddServerRangeDlg.h"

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
#include "uikit/ListSort.h"

namespace {

constexpr int kOctetBoxIds[4] = {1102, 1106, 1107, 1108};
constexpr int IDC_NAME_LAST_NUMBER = 1100;
constexpr int IDC_NAME_FULL_IP = 1101;
constexpr int IDC_PREFIX = 1117;
constexpr int IDC_GENERATE = 1171;
constexpr int IDC_RANGE_LIST = 1233;
constexpr int IDC_SELECT_ALL = 1111;
constexpr int IDC_GENERATED_COUNT = 1010;
constexpr int IDC_CLEAR_LIST = 1173;
constexpr int kColumnCount = 6;
constexpr int kSortIntervalMs = 500;
// Data role on column 0 that holds the real password, while the last column shows only its masked
// form.
constexpr int kPasswordRole = Qt::UserRole;

const char* const kFromDefaults[4] = {"192", "168", "10", "100"};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QLineEdit* NewBox(QWidget* parent, int id, const QString& text = QString()) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QString::number(id));
    return box;
}

} // namespace

CAddServerRangeDlg::CAddServerRangeDlg(IConsoleFrame& frame, QWidget* parent)
    : QDialog(parent), frame_(frame) {
    auto* layout = new QVBoxLayout(this);

    auto* range = new QGroupBox(QStringLiteral("IP Address"), this);
    auto* rangeGrid = new QGridLayout(range);
    rangeGrid->addWidget(new QLabel(QStringLiteral("From :"), range), 0, 0);
    rangeGrid->addWidget(new QLabel(QStringLiteral("To :"), range), 1, 0);
    for (int i = 0; i < 4; ++i) {
        fromBoxes_[i] = NewBox(range, IDC_RANGE_FROM_FIRST + i);
        toBoxes_[i] = NewBox(range, IDC_RANGE_TO_FIRST + i);
        fromBoxes_[i]->setMaximumWidth(60);
        toBoxes_[i]->setMaximumWidth(60);
        octetBoxes_[i] = new QCheckBox(range);
        octetBoxes_[i]->setObjectName(QString::number(kOctetBoxIds[i]));
        rangeGrid->addWidget(fromBoxes_[i], 0, i + 1);
        rangeGrid->addWidget(toBoxes_[i], 1, i + 1);
        rangeGrid->addWidget(octetBoxes_[i], 2, i + 1, Qt::AlignHCenter);
        connect(octetBoxes_[i], &QCheckBox::clicked, this,
                [this, i](bool checked) { OnOctetCheck(i, checked); });
    }
    layout->addWidget(range);

    auto* naming = new QGroupBox(QStringLiteral("Server Name"), this);
    auto* namingGrid = new QGridLayout(naming);
    lastNumberBox_ = new QCheckBox(QStringLiteral("Last number of the IP address"), naming);
    lastNumberBox_->setObjectName(QString::number(IDC_NAME_LAST_NUMBER));
    fullIpBox_ = new QCheckBox(QStringLiteral("Full IP address"), naming);
    fullIpBox_->setObjectName(QString::number(IDC_NAME_FULL_IP));
    connect(lastNumberBox_, &QCheckBox::clicked, this, &CAddServerRangeDlg::OnNameByLastNumber);
    connect(fullIpBox_, &QCheckBox::clicked, this, &CAddServerRangeDlg::OnNameByFullIp);
    prefixBox_ = NewBox(naming, IDC_PREFIX);
    namingGrid->addWidget(lastNumberBox_, 0, 0);
    namingGrid->addWidget(fullIpBox_, 0, 1);
    namingGrid->addWidget(new QLabel(QStringLiteral("Prefix :"), naming), 1, 0);
    namingGrid->addWidget(prefixBox_, 1, 1);
    layout->addWidget(naming);

    layout->addLayout(CreateSharedFields(this, 4, fieldBoxes_));

    auto* groupRow = new QHBoxLayout;
    auto* group = new QGroupBox(QStringLiteral("Group"), this);
    auto* groupLayout = new QHBoxLayout(group);
    groupCombo_ = CreateGroupCombo(group);
    groupCombo_->setMinimumWidth(200);
    groupLayout->addWidget(groupCombo_);
    groupRow->addWidget(group, 1);
    auto* generate = new QPushButton(QStringLiteral("Generate"), this);
    generate->setObjectName(QString::number(IDC_GENERATE));
    connect(generate, &QPushButton::clicked, this, &CAddServerRangeDlg::OnGenerate);
    groupRow->addWidget(generate, 0, Qt::AlignBottom);
    layout->addLayout(groupRow);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(IDC_RANGE_LIST));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("IP address"),
                            QStringLiteral("Base Port"), QStringLiteral("HTTP Port"),
                            QStringLiteral("ID"), QStringLiteral("PW")});
    const int widths[kColumnCount] = {125, 125, 70, 70, 70, 70};
    for (int column = 0; column < kColumnCount; ++column) {
        list_->setColumnWidth(column, widths[column]);
    }
    list_->header()->setSectionsClickable(true);
    list_->setMinimumSize(560, 200);
    connect(list_->header(), &QHeaderView::sectionClicked, this,
            &CAddServerRangeDlg::OnColumnClick);
    layout->addWidget(list_, 1);

    auto* listRow = new QHBoxLayout;
    selectAll_ = new QCheckBox(QStringLiteral("  Select all servers"), this);
    selectAll_->setObjectName(QString::number(IDC_SELECT_ALL));
    connect(selectAll_, &QCheckBox::clicked, this, &CAddServerRangeDlg::OnSelectAll);
    countLabel_ = new QLabel(QStringLiteral("0"), this);
    countLabel_->setObjectName(QString::number(IDC_GENERATED_COUNT));
    auto* clear = new QPushButton(QStringLiteral("Clear List"), this);
    clear->setObjectName(QString::number(IDC_CLEAR_LIST));
    connect(clear, &QPushButton::clicked, this, &CAddServerRangeDlg::OnClearList);
    listRow->addWidget(selectAll_);
    listRow->addStretch(1);
    listRow->addWidget(countLabel_);
    listRow->addWidget(new QLabel(QStringLiteral("Setting(s) Generated"), this));
    listRow->addWidget(clear);
    layout->addLayout(listRow);

    QPushButton* add = nullptr;
    QPushButton* cancel = nullptr;
    QHBoxLayout* buttons = CreateAddCancelRow(this, &add, &cancel);
    connect(add, &QPushButton::clicked, this, &CAddServerRangeDlg::OnAdd);
    connect(cancel, &QPushButton::clicked, this, &CAddServerRangeDlg::OnCancel);
    layout->addLayout(buttons);

    sortTimer_.setObjectName(QStringLiteral("1"));
    sortTimer_.setInterval(kSortIntervalMs);
    connect(&sortTimer_, &QTimer::timeout, this, &CAddServerRangeDlg::OnTimer);
}

// The template record is tested for null and otherwise not used; the rows take their values from
// the boxes.
int CAddServerRangeDlg::DoModal(const ServerRecordPtr& templateRecord, int mode) {
    if (!templateRecord) {
        return IDCANCEL;
    }
    OnInitDialog(mode);
    return exec() == IDOK ? IDOK : IDCANCEL;
}

// OnAdd, OnCancel and Escape all pass through here, so this one stop covers them. Without it the
// timer would go on sorting the list of a closed dialog.
void CAddServerRangeDlg::done(int result) {
    sortTimer_.stop();
    QDialog::done(result);
}

void CAddServerRangeDlg::OnInitDialog(int mode) {
    prefixBox_->clear();
    for (int i = 0; i < 4; ++i) {
        fromBoxes_[i]->setText(QString::fromUtf8(kFromDefaults[i]));
        toBoxes_[i]->clear();
    }
    const ServerFormTexts defaults = NewServerTexts();
    // The ports and login data start with the same defaults that the single-server form offers.
    ShowSharedFields(fieldBoxes_, defaults);
    if (mode == 1) {
        setWindowTitle(QStringLiteral("Add Server"));
    }
    FillGroupCombo(groupCombo_, GroupComboEntries(frame_.CurrentGroup(), frame_.Groups()));
    // Column 0 is the name, so the first timer ticks sort by name until a header is clicked.
    sortColumn_ = 0;
    sortDirection_ = 0;
    sortTimer_.start();
}

void CAddServerRangeDlg::OnOctetCheck(int octet, bool checked) {
    // With no running octet, all eight boxes can be edited again and the copied "To" texts are
    // dropped.
    if (!checked) {
        for (int i = 0; i < 4; ++i) {
            toBoxes_[i]->clear();
            fromBoxes_[i]->setEnabled(true);
            toBoxes_[i]->setEnabled(true);
        }
        return;
    }
    // Makes the four check boxes exclusive, so at most one octet runs.
    for (int i = 0; i < 4; ++i) {
        if (i != octet) {
            octetBoxes_[i]->setChecked(false);
        }
    }
    // An earlier choice of another octet may have locked this pair and copied its "From" text into
    // "To", so both are enabled and the last value is left for the user to type.
    fromBoxes_[octet]->setEnabled(true);
    toBoxes_[octet]->setEnabled(true);
    toBoxes_[octet]->clear();
    // The fixed octets are checked before any is copied or locked. If one is blank, the choice is
    // undone by unchecking the box and taking the unchecked path above, which returns at once, so
    // the recursion goes one level deep.
    for (int i = 0; i < 4; ++i) {
        if (i != octet && fromBoxes_[i]->text().isEmpty()) {
            seams::MessageBox(this, QStringLiteral("Please fill out all the blanks"));
            octetBoxes_[octet]->setChecked(false);
            OnOctetCheck(octet, false);
            return;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (i != octet) {
            toBoxes_[i]->setText(fromBoxes_[i]->text());
            fromBoxes_[i]->setEnabled(false);
            toBoxes_[i]->setEnabled(false);
        }
    }
}

// Sets its own box even if the click has just cleared it, so a second click can't leave both
// naming boxes empty. OnNameByFullIp mirrors this.
void CAddServerRangeDlg::OnNameByLastNumber() {
    lastNumberBox_->setChecked(true);
    fullIpBox_->setChecked(false);
}

void CAddServerRangeDlg::OnNameByFullIp() {
    fullIpBox_->setChecked(true);
    lastNumberBox_->setChecked(false);
}

void CAddServerRangeDlg::OnGenerate() {
    RangeRequest request;
    for (int i = 0; i < 4; ++i) {
        request.from[static_cast<size_t>(i)] = fromBoxes_[i]->text().toStdString();
        if (request.runningOctet < 0 && octetBoxes_[i]->isChecked()) {
            request.runningOctet = i;
            request.to = toBoxes_[i]->text().toStdString();
        }
    }
    request.namingOption = lastNumberBox_->isChecked() ? NameByLastNumber
                           : fullIpBox_->isChecked()   ? NameByFullIp
                                                       : 0;
    request.prefix = prefixBox_->text().toStdString();
    request.shared = ReadSharedFields(fieldBoxes_);
    const RangeResult result = GenerateRange(request);
    if (!result.message.empty()) {
        seams::MessageBox(this, Text(result.message));
        if (auto* box = findChild<QLineEdit*>(QString::number(result.focusBox))) {
            box->setFocus();
            box->selectAll();
        }
        return;
    }
    int position = 0;
    for (const NewServerRow& row : result.rows) {
        auto* item = new QTreeWidgetItem(
            QStringList{Text(row.name), Text(row.address), Text(row.basePort), Text(row.httpPort),
                        Text(row.loginId), Text(MaskedPassword(row.password))});
        item->setData(0, kPasswordRole, Text(row.password));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        list_->insertTopLevelItem(position++, item);
    }
    countLabel_->setText(QString::number(result.rows.size()));
}

// Works one way: the rows follow this box, but checking or clearing a single row does not change
// it.
void CAddServerRangeDlg::OnSelectAll() {
    const Qt::CheckState state = selectAll_->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        list_->topLevelItem(row)->setCheckState(0, state);
    }
}

void CAddServerRangeDlg::OnClearList() {
    selectAll_->setChecked(false);
    list_->clear();
    countLabel_->setText(QStringLiteral("0"));
}

// As the discovery list: a second click on the sort column turns the direction, a click on
// another column keeps it.
void CAddServerRangeDlg::OnColumnClick(int column) {
    // Any direction below descending becomes descending, and descending becomes ascending, so
    // repeated clicks alternate.
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ < kSortDescending ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, sortColumn_, sortDirection_);
}

// Sorting on each tick also puts freshly generated rows in place, so OnGenerate doesn't sort. Row
// numbers are therefore good only until the next tick.
void CAddServerRangeDlg::OnTimer() {
    SortListCtrlByColumn(list_, sortColumn_, sortDirection_);
}

// `row` must be a current index of a top-level row; the item is used without a null check.
QString CAddServerRangeDlg::RowPassword(int row, const QTreeWidget* list) {
    return list->topLevelItem(row)->data(0, kPasswordRole).toString();
}

void CAddServerRangeDlg::OnAdd() {
    // `checked` and `rows` run in parallel: entry i of both is the same server. Items are kept
    // instead of row numbers, since a timer sort may move rows before the results are applied.
    std::vector<QTreeWidgetItem*> checked;
    std::vector<NewServerRow> rows;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        if (item->checkState(0) != Qt::Checked) {
            continue;
        }
        checked.push_back(item);
        NewServerRow server;
        server.name = item->text(0).toStdString();
        server.address = item->text(1).toStdString();
        server.basePort = item->text(2).toStdString();
        server.httpPort = item->text(3).toStdString();
        server.loginId = item->text(4).toStdString();
        server.password = RowPassword(row, list_).toStdString();
        rows.push_back(std::move(server));
    }
    // Nothing checked leaves the dialog open, before the group choice or the frame is touched.
    if (rows.empty()) {
        seams::MessageBox(this, QStringLiteral("Please check the Servers to be added"));
        return;
    }
    // The group choice is applied to the frame first, so it is in place when the servers are
    // added. The text may be a typed name that is not in the combo's list.
    UseChosenGroup(frame_, groupCombo_->currentText().toStdString());
    const std::vector<bool> added = AddNewServers(frame_, rows, [this](const std::string& text) {
        seams::MessageBox(this, Text(text), QMessageBox::Ok, QMessageBox::Information);
    });
    // Result i belongs to `checked[i]`. If three rows were checked and the second was not added,
    // the first and third lose their check mark and the second keeps it. One server added is
    // enough to clear "Select all".
    for (size_t i = 0; i < added.size(); ++i) {
        if (added[i]) {
            checked[i]->setCheckState(0, Qt::Unchecked);
            selectAll_->setChecked(false);
        }
    }
    // The dialog closes with IDOK even when some of the checked rows were not added.
    done(IDOK);
}

void CAddServerRangeDlg::OnCancel() {
    done(IDCANCEL);
}
