#include "provisioning/ChangeMacDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "provisioning/ChangeMacTexts.h"
#include "uikit/DialogSeams.h"
#include "uikit/ListSort.h"

namespace {

// A row of the server list; the item it carries goes with the row.
class MacServerRow : public QTreeWidgetItem {
  public:
    explicit MacServerRow(MacServerItem rowItem) : item(std::move(rowItem)) {}
    MacServerItem item;
};

} // namespace

CChangeMacDlg::CChangeMacDlg(IConsoleFrame& frame, QWidget* parent)
    : QDialog(parent), frame_(frame), caption_(seams::kCaption) {
    setObjectName(QString::number(IDD_CHANGE_MAC));
    setWindowTitle(QStringLiteral("Change Mac Address"));

    list_ = new QTreeWidget(this);
    list_->setObjectName(QString::number(IDC_MAC_SERVER_LIST));

    auto* currentGroup = new QGroupBox(QStringLiteral("Current Mac Address"), this);
    currentMac_ = new QLineEdit(currentGroup);
    currentMac_->setObjectName(QString::number(IDC_CURRENT_MAC));
    currentMac_->setEnabled(false);
    auto* currentLayout = new QHBoxLayout(currentGroup);
    currentLayout->addWidget(currentMac_);

    auto* changeGroup = new QGroupBox(QStringLiteral("Change Mac Address"), this);
    auto* changeLayout = new QHBoxLayout(changeGroup);
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            changeLayout->addWidget(new QLabel(QStringLiteral(":"), changeGroup));
        }
        auto* edit = new QLineEdit(changeGroup);
        edit->setObjectName(QString::number(IDC_NEW_MAC_FIRST + i));
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 12);
        edit->setAlignment(Qt::AlignCenter);
        macEdits_[static_cast<size_t>(i)] = edit;
        changeLayout->addWidget(edit);
        // textChanged also fires when SetMacEdits fills a box from code; OnMacEditChange tells
        // typing apart by the focus.
        connect(edit, &QLineEdit::textChanged, this, [this, i] { OnMacEditChange(i); });
    }
    changeLayout->addStretch(1);

    change_ = new QPushButton(QStringLiteral("Change"), this);
    change_->setObjectName(QString::number(IDC_MAC_CHANGE));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QString::number(IDC_MAC_CLOSE));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(change_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(currentGroup);
    layout->addWidget(changeGroup);
    layout->addLayout(buttons);

    connect(change_, &QPushButton::clicked, this, &CChangeMacDlg::OnChange);
    connect(close, &QPushButton::clicked, this, &CChangeMacDlg::OnCloseCmd);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CChangeMacDlg::OnListClick);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CChangeMacDlg::OnColumnClick);
    resize(400, 420);
}

// The worker uses `this`, and destroying a std::thread that is still joinable ends the program, so
// it is joined first.
CChangeMacDlg::~CChangeMacDlg() {
    StopWorker();
}

// Only stores the two values. A list that has already been filled is not refreshed.
void CChangeMacDlg::SetSource(std::vector<ServerRecordPtr> paneRows, ServerRecordPtr selected) {
    paneRows_ = std::move(paneRows);
    selected_ = std::move(selected);
}

void CChangeMacDlg::showEvent(QShowEvent* event) {
    // A show event comes each time the window appears, and filling the list again would append
    // every row a second time.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CChangeMacDlg::OnInitDialog() {
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("IP"), QStringLiteral("Mac Address")});
    const int widths[] = {90, 110, 130};
    for (int i = 0; i < 3; ++i) {
        list_->setColumnWidth(i, widths[i]);
    }
    list_->header()->setSectionsClickable(true);
    for (QLineEdit* edit : macEdits_) {
        edit->setMaxLength(2);
    }
    // The last two groups can't be typed; SetMacEdits fills them from the selected row's address.
    macEdits_[4]->setEnabled(false);
    macEdits_[5]->setEnabled(false);
    FillServerList();
}

// Connected servers in list order, each once for every Servers-pane row of its name.
void CChangeMacDlg::FillServerList() {
    // The selected record is only tested for presence here; it is not looked up or highlighted in
    // the list.
    if (paneRows_.empty() || !selected_) {
        return;
    }
    for (const ServerRecordPtr& record : frame_.Servers().Snapshot()) {
        if (record->state.load() != StateConnected) {
            continue;
        }
        const ServerUserFields fields = GetUserFields(*record);
        for (const ServerRecordPtr& row : paneRows_) {
            if (!row || GetUserFields(*row).serverName != fields.serverName) {
                continue;
            }
            std::string mac;
            {
                // The pane row's device information is read under that record's lock, which is
                // held just long enough to build the text.
                std::lock_guard<std::mutex> guard(row->lock);
                mac = DeviceInfoMacText(row->deviceInfo);
            }
            // The HTTP port and login data travel with the row, so OnChange needs no new lookup of
            // the server by name.
            auto* item = new MacServerRow({fields.httpPort, fields.loginId, fields.password});
            item->setText(0, QString::fromStdString(fields.serverName));
            item->setText(1, QString::fromStdString(fields.address));
            item->setText(2, QString::fromStdString(mac));
            list_->addTopLevelItem(item);
        }
    }
}

void CChangeMacDlg::SetMacEdits(const QString& mac) {
    const std::array<std::string, 2> kept = KeptMacGroups(mac.toStdString());
    macEdits_[4]->setText(QString::fromStdString(kept[0]));
    macEdits_[5]->setText(QString::fromStdString(kept[1]));
}

void CChangeMacDlg::OnListClick() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    currentMac_->setText(selected.first()->text(2));
    SetMacEdits(selected.first()->text(2));
}

// Moves on once a box holds two characters: the second one typed in box 0 puts the focus in box 1.
// Box 3 leads to box 4, which is disabled and so refuses the focus. Box 5 has no successor, hence
// the limit.
void CChangeMacDlg::OnMacEditChange(int index) {
    if (index < 5 && macEdits_[static_cast<size_t>(index)]->text().size() == 2 &&
        macEdits_[static_cast<size_t>(index)]->hasFocus()) {
        macEdits_[static_cast<size_t>(index) + 1]->setFocus();
    }
}

void CChangeMacDlg::OnColumnClick(int column) {
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ < 1 ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, sortColumn_, sortDirection_);
}

void CChangeMacDlg::OnChange() {
    if (list_->topLevelItemCount() == 0) {
        seams::MessageBox(this, QStringLiteral("Please select a server."), QMessageBox::Ok,
                          QMessageBox::Critical, caption_);
        return;
    }
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty() || Busy()) {
        return;
    }
    auto* row = static_cast<MacServerRow*>(selected.first());
    std::array<std::string, 6> groups;
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i] = macEdits_[i]->text().toStdString();
    }
    const NewMacAddress mac = GetNewMacAddress(groups);
    if (!mac.error.empty()) {
        seams::MessageBox(this, QString::fromStdString(mac.error), QMessageBox::Ok,
                          QMessageBox::Critical, caption_);
        return;
    }
    const QString ip = row->text(1);
    const QString before = row->text(2);
    const QString after = QString::fromStdString(mac.mac);
    const DeviceHttpTarget target{ip.toStdString(), row->item.httpPort, row->item.loginId,
                                  row->item.password};
    StopWorker();
    cancel_ = false;
    finished_ = false;
    change_->setEnabled(false);
    const DeviceHttpTiming timing = GetDeviceHttpTiming();
    Outcome outcome{DeviceHttpResult::Cancelled, ip, before, after,
                    (timing.replyTimeoutMs + 999) / 1000};
    worker_ = std::thread([this, target, path = MacChangePath(mac.mac), timing, outcome] {
        Outcome done = outcome;
        done.result = SendDeviceHttpRequest(target, path, timing, &cancel_);
        {
            std::lock_guard<std::mutex> guard(outcomeMutex_);
            outcome_ = done;
        }
        // The destructor joins this thread before the dialog goes, so it is alive here.
        QMetaObject::invokeMethod(
            this, [this] { OnRequestDone(); }, Qt::QueuedConnection);
    });
}

void CChangeMacDlg::OnRequestDone() {
    std::optional<Outcome> outcome;
    {
        std::lock_guard<std::mutex> guard(outcomeMutex_);
        outcome.swap(outcome_);
    }
    if (!outcome) {
        return; // told already, at Close
    }
    finished_ = true;
    change_->setEnabled(true);
    const bool accepted = outcome->result == DeviceHttpResult::Accepted;
    seams::MessageBox(this,
                      QString::fromStdString(MacChangeOutcomeText(
                          outcome->result, outcome->ip.toStdString(), outcome->before.toStdString(),
                          outcome->after.toStdString(), outcome->replySeconds)),
                      QMessageBox::Ok, accepted ? QMessageBox::NoIcon : QMessageBox::Warning,
                      caption_);
    if (!accepted) {
        return;
    }
    // Every server at that address, in any state: one offline now reboots when it connects,
    // so that the new address takes effect.
    for (const ServerRecordPtr& record : frame_.Servers().Snapshot()) {
        if (GetUserFields(*record).address == outcome->ip.toStdString()) {
            record->rebootRequest = 1;
        }
    }
}

// The flag is set before the join, so the wait is for a request already told to stop. The calling
// thread blocks until the worker returns. With no worker it only sets the flag.
void CChangeMacDlg::StopWorker() {
    cancel_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CChangeMacDlg::OnCloseCmd() {
    reject();
}

// A request still running is cancelled; its outcome, or one not told yet, is told before
// the dialog goes.
void CChangeMacDlg::reject() {
    StopWorker();
    OnRequestDone();
    QDialog::reject();
}
