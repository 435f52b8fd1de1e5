#include "provisioning/IpDiscoveryDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <mutex>
#include <set>

#include "provisioning/IpAddressEdit.h"
#include "provisioning/IpChangeDlg.h"
#include "uikit/ConsoleFrame.h"
#include "uikit/DescriptorReserve.h"
#include "uikit/DialogSeams.h"
#include "uikit/ListSort.h"

// The receive thread's way to the dialog: it queues each reply while the dialog is there, and
// asks the dialog to take them only when the queue was empty, so that a burst of replies costs
// the receive thread little more than their reading.
struct CIpDiscoveryDlg::ReplyRelay {
    std::mutex lock;
    CIpDiscoveryDlg* dialog = nullptr;
    std::vector<DiscoveryPacket> queued;
};

namespace {

constexpr int kColumnCount = 7;
constexpr int kSortIntervalMs = 500;
constexpr int kFirewallCheckMs = 2000;
constexpr int kDiscoverSpacingMs = 100;
constexpr int kDiscoverRequests = 3;

struct ColumnDefinition {
    const char* header;
    int width;
};
constexpr ColumnDefinition kColumns[kColumnCount] = {
    {"IP address", 120}, {"MAC address", 120}, {"Base Port", 70},    {"HTTP Port", 70},
    {"IP Mode", 70},     {"Model", 100},       {"Firmware Ver", 100}};

template <typename Widget> Widget* Named(Widget* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// The list's grid lines: each cell's right and bottom edge.
class GridLineDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The cell is painted first so that its background does not cover the lines. Saving and
    // restoring the painter keeps this pen from leaking into the next cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

// Discovery's sockets and its thread's pipe are not opened into the descriptor reserve.
bool EnoughDescriptorsForDiscovery(QWidget* dialog, IConsoleFrame* frame) {
    const uint32_t reserve = frame != nullptr
                                 ? frame->ConnectionManager().GetTiming().descriptorReserve
                                 : ConnectionTiming{}.descriptorReserve;
    return uikit::EnoughDescriptorsFor(dialog, reserve, QStringLiteral("start IP discovery"));
}

} // namespace

CIpDiscoveryDlg::CIpDiscoveryDlg(IConsoleFrame* frame, QWidget* parent)
    : QDialog(parent), frame_(frame), relay_(std::make_shared<ReplyRelay>()) {
    setWindowTitle(QStringLiteral("IP Discovery"));
    BuildLayout();
    sortTimer_ = Named(new QTimer(this), kSortTimer);
    sortTimer_->setInterval(kSortIntervalMs);
    connect(sortTimer_, &QTimer::timeout, this, [this] { OnTimer(kSortTimer); });
    firewallTimer_ = Named(new QTimer(this), kFirewallTimer);
    firewallTimer_->setSingleShot(true);
    firewallTimer_->setInterval(kFirewallCheckMs);
    connect(firewallTimer_, &QTimer::timeout, this, [this] { OnTimer(kFirewallTimer); });
    discoverTimer_ = new QTimer(this);
    discoverTimer_->setInterval(kDiscoverSpacingMs);
    connect(discoverTimer_, &QTimer::timeout, this, [this] {
        SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr);
        if (--discoverRequestsLeft_ <= 0) {
            discoverTimer_->stop();
        }
    });
    drainTimer_ = new QTimer(this);
    drainTimer_->setSingleShot(true);
    drainTimer_->setInterval(0);
    connect(drainTimer_, &QTimer::timeout, this, &CIpDiscoveryDlg::DrainReplies);
}

CIpDiscoveryDlg::~CIpDiscoveryDlg() {
    {
        std::lock_guard<std::mutex> guard(relay_->lock);
        relay_->dialog = nullptr;
    }
    if (started_) {
        StopDiscovery();
    }
    qDeleteAll(discarded_);
}

void CIpDiscoveryDlg::BuildLayout() {
    list_ = Named(new QTreeWidget(this), IDC_DEVICE_LIST);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    QStringList headers;
    for (const ColumnDefinition& column : kColumns) {
        headers << QString::fromUtf8(column.header);
    }
    list_->setHeaderLabels(headers);
    for (int i = 0; i < kColumnCount; ++i) {
        list_->setColumnWidth(i, kColumns[i].width);
    }
    list_->header()->setStretchLastSection(false);
    // sectionClicked is emitted for clickable sections only. Qt's own sorting stays off because
    // the sort timer orders the rows through SortListCtrlByColumn.
    list_->header()->setSectionsClickable(true);
    list_->setItemDelegate(new GridLineDelegate(list_));
    list_->setMinimumWidth(660);
    list_->setMinimumHeight(220);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CIpDiscoveryDlg::OnColumnClick);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &CIpDiscoveryDlg::OnListDblClk);

    deviceCount_ = Named(new QLabel(QStringLiteral("0"), this), IDC_DEVICE_COUNT);
    selectAll_ = Named(new QCheckBox(QStringLiteral("  Select all servers"), this), IDC_SELECT_ALL);
    connect(selectAll_, &QCheckBox::clicked, this, &CIpDiscoveryDlg::OnSelectAll);

    auto* filterBox = new QGroupBox(QStringLiteral("Filter"), this);
    filterMode_ = Named(new QComboBox(filterBox), IDC_FILTER_MODE);
    ipMaskRadio_ = Named(new QRadioButton(QStringLiteral("Mask"), filterBox), IDC_IP_MASK_RADIO);
    ipRangeRadio_ = Named(new QRadioButton(QStringLiteral("Range"), filterBox), IDC_IP_RANGE_RADIO);
    macMaskRadio_ = Named(new QRadioButton(QStringLiteral("Mask "), filterBox), IDC_MAC_MASK_RADIO);
    macRangeRadio_ =
        Named(new QRadioButton(QStringLiteral("Range"), filterBox), IDC_MAC_RANGE_RADIO);
    // The handlers keep the pairs apart; both of a pair may be clear.
    for (QRadioButton* radio : {ipMaskRadio_, ipRangeRadio_, macMaskRadio_, macRangeRadio_}) {
        // The four radios share one parent, which Qt would otherwise treat as a single exclusive
        // group.
        radio->setAutoExclusive(false);
    }
    ipMask_ = Named(new CIpAddressEdit(filterBox), IDC_IP_MASK);
    ipFrom_ = Named(new CIpAddressEdit(filterBox), IDC_IP_FROM);
    ipTo_ = Named(new CIpAddressEdit(filterBox), IDC_IP_TO);
    macMask_ = Named(new QLineEdit(filterBox), IDC_MAC_MASK);
    macFrom_ = Named(new QLineEdit(filterBox), IDC_MAC_FROM);
    macTo_ = Named(new QLineEdit(filterBox), IDC_MAC_TO);
    const int macWidth = fontMetrics().horizontalAdvance(QStringLiteral("02:5A:3C:FF:FF:FF")) + 16;
    for (QLineEdit* box : {macMask_, macFrom_, macTo_}) {
        box->setMinimumWidth(macWidth);
    }
    auto* filterGrid = new QGridLayout(filterBox);
    filterGrid->addWidget(new QLabel(QStringLiteral("Mode :"), filterBox), 0, 0);
    filterGrid->addWidget(filterMode_, 0, 1, 1, 2);
    filterGrid->addWidget(new QLabel(QStringLiteral("IP Address"), filterBox), 1, 0);
    filterGrid->addWidget(ipMaskRadio_, 1, 1);
    filterGrid->addWidget(ipMask_, 1, 2);
    filterGrid->addWidget(ipRangeRadio_, 2, 1);
    filterGrid->addWidget(ipFrom_, 2, 2);
    filterGrid->addWidget(new QLabel(QStringLiteral("~"), filterBox), 2, 3);
    filterGrid->addWidget(ipTo_, 2, 4);
    filterGrid->addWidget(new QLabel(QStringLiteral("MAC Address"), filterBox), 3, 0);
    filterGrid->addWidget(macMaskRadio_, 3, 1);
    filterGrid->addWidget(macMask_, 3, 2);
    filterGrid->addWidget(macRangeRadio_, 4, 1);
    filterGrid->addWidget(macFrom_, 4, 2);
    filterGrid->addWidget(new QLabel(QStringLiteral("~"), filterBox), 4, 3);
    filterGrid->addWidget(macTo_, 4, 4);
    // activated and clicked report user actions, not changes made by setCurrentIndex or
    // setChecked. Code that sets these controls must therefore update the dependent ones itself,
    // and the handlers can set radios without calling each other.
    connect(filterMode_, &QComboBox::activated, this, &CIpDiscoveryDlg::OnFilterModeChange);
    connect(ipMaskRadio_, &QRadioButton::clicked, this, &CIpDiscoveryDlg::OnIpFilterMask);
    connect(ipRangeRadio_, &QRadioButton::clicked, this, &CIpDiscoveryDlg::OnIpFilterRange);
    connect(macMaskRadio_, &QRadioButton::clicked, this, &CIpDiscoveryDlg::OnMacFilterMask);
    connect(macRangeRadio_, &QRadioButton::clicked, this, &CIpDiscoveryDlg::OnMacFilterRange);

    auto* notifyBox = new QGroupBox(QStringLiteral("Handling duplicate MAC Address"), this);
    notifyAlways_ =
        Named(new QRadioButton(QStringLiteral("Notify Always"), notifyBox), IDC_NOTIFY_ALWAYS);
    notifyOnce_ =
        Named(new QRadioButton(QStringLiteral("Notify Once"), notifyBox), IDC_NOTIFY_ONCE);
    notifyNever_ =
        Named(new QRadioButton(QStringLiteral("Don't Notify"), notifyBox), IDC_NOTIFY_NEVER);
    auto* notifyLayout = new QVBoxLayout(notifyBox);
    notifyLayout->addWidget(notifyAlways_);
    notifyLayout->addWidget(notifyOnce_);
    notifyLayout->addWidget(notifyNever_);
    sortOption_ = Named(new QComboBox(this), IDC_SORT_OPTION);
    connect(sortOption_, &QComboBox::activated, this, &CIpDiscoveryDlg::OnSortOptionChange);
    auto* optionColumn = new QVBoxLayout;
    optionColumn->addWidget(notifyBox);
    optionColumn->addWidget(new QLabel(QStringLiteral("Default Sorting Option"), this));
    optionColumn->addWidget(sortOption_);
    optionColumn->addStretch();

    auto* discover = Named(new QPushButton(QStringLiteral("Discover"), this), IDC_DISCOVER);
    auto* addServer = Named(new QPushButton(QStringLiteral("Add Server"), this), IDC_ADD_SERVER);
    auto* ipChange = Named(new QPushButton(QStringLiteral("IP Change"), this), IDC_IP_CHANGE);
    auto* arp = Named(new QPushButton(QStringLiteral("ARP - d"), this), IDC_ARP_DELETE);
    auto* close = Named(new QPushButton(QStringLiteral("Close"), this), IDC_CLOSE);
    discover->setDefault(true);
    connect(discover, &QPushButton::clicked, this, &CIpDiscoveryDlg::OnDiscover);
    connect(addServer, &QPushButton::clicked, this, &CIpDiscoveryDlg::OnAddServer);
    connect(ipChange, &QPushButton::clicked, this, &CIpDiscoveryDlg::OnIpChange);
    connect(arp, &QPushButton::clicked, this, &CIpDiscoveryDlg::OnArpDelete);
    connect(close, &QPushButton::clicked, this, &CIpDiscoveryDlg::OnClose);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Device(s) found"), this));
    countRow->addWidget(deviceCount_);
    countRow->addStretch();
    countRow->addWidget(selectAll_);
    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(filterBox, 1);
    optionsRow->addLayout(optionColumn);
    auto* buttonRow = new QHBoxLayout;
    for (QPushButton* button : {discover, addServer, ipChange, arp}) {
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch();
    buttonRow->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(countRow);
    layout->addLayout(optionsRow);
    layout->addLayout(buttonRow);
}

// Call this before the first show, which copies both values into the controls. OnClose writes the
// user's choices back into the same fields.
void CIpDiscoveryDlg::SetSearchOptions(int option, int option2) {
    searchOption_ = option;
    searchOption2_ = option2;
}

void CIpDiscoveryDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Set-up and the start of discovery happen on the first show; closing the dialog does not
    // reset the flag.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
}

void CIpDiscoveryDlg::OnInitDialog() {
    stopIntake_ = false;
    devicesFound_ = 0;
    for (QRadioButton* radio : {ipMaskRadio_, ipRangeRadio_, macMaskRadio_, macRangeRadio_}) {
        radio->setEnabled(false);
    }
    for (QLineEdit* box :
         std::initializer_list<QLineEdit*>{ipMask_, ipFrom_, ipTo_, macMask_, macFrom_, macTo_}) {
        box->setEnabled(false);
    }
    ipMask_->setText(QStringLiteral("192.168.10."));
    ipFrom_->setText(QStringLiteral("192.168.10.1"));
    ipTo_->setText(QStringLiteral("192.168.10.255"));
    macMask_->setText(QStringLiteral("02:5A:3C:*:*:*"));
    macFrom_->setText(QStringLiteral("02:5A:3C:00:00:00"));
    macTo_->setText(QStringLiteral("02:5A:3C:FF:FF:FF"));
    notifyAlways_->setChecked(searchOption2_ == 0);
    notifyOnce_->setChecked(searchOption2_ == 1);
    notifyNever_->setChecked(searchOption2_ == 2);
    sortOption_->clear();
    sortOption_->addItems({QStringLiteral("IP Address"), QStringLiteral("MAC Address")});
    sortOption_->setCurrentIndex(searchOption_ == 0 || searchOption_ == 1 ? searchOption_ : -1);
    filterMode_->clear();
    filterMode_->addItems(
        {QStringLiteral("NONE"), QStringLiteral("IP Address"), QStringLiteral("MAC Address")});
    filterMode_->setCurrentIndex(0);

    {
        std::lock_guard<std::mutex> guard(relay_->lock);
        relay_->dialog = this;
    }
    if (!EnoughDescriptorsForDiscovery(this, frame_) || !StartTransport()) {
        QMetaObject::invokeMethod(this, &CIpDiscoveryDlg::OnClose, Qt::QueuedConnection);
        return;
    }
    SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr);
    lastNotified_.clear();
    invertedRangeNoticed_ = false;
    sortColumn_ = std::max(0, sortOption_->currentIndex());
    sortDirection_ = kSortAscendingNoArrow;
    sortTimer_->start();
    noReply_ = true;
    firewallTimer_->start();
}

// Replies and the news that the receive thread ended both come to this thread through the
// relay, and only while the dialog is there.
bool CIpDiscoveryDlg::StartTransport() {
    std::shared_ptr<ReplyRelay> relay = relay_;
    DiscoveryError error;
    started_ =
        StartDiscovery(
            [relay](const DiscoveryPacket& packet, const sockaddr_in&) {
                if (!IsDiscoveryReply(packet)) {
                    return;
                }
                std::lock_guard<std::mutex> guard(relay->lock);
                CIpDiscoveryDlg* dialog = relay->dialog;
                if (dialog == nullptr) {
                    return;
                }
                if (relay->queued.size() >= kMaxQueuedReplies) {
                    return; // a flood while the dialog is held up (a notice is open)
                }
                relay->queued.push_back(packet);
                if (relay->queued.size() == 1) {
                    QMetaObject::invokeMethod(
                        dialog, [dialog] { dialog->TakeRelayedReplies(); }, Qt::QueuedConnection);
                }
            },
            &error,
            [relay](const std::string& reason) {
                std::lock_guard<std::mutex> guard(relay->lock);
                if (CIpDiscoveryDlg* dialog = relay->dialog) {
                    QMetaObject::invokeMethod(
                        dialog, [dialog, reason] { dialog->OnTransportStopped(reason); },
                        Qt::QueuedConnection);
                }
            }) == 1;
    if (started_) {
        transportStopped_ = false;
    } else if (!error.text.empty()) {
        seams::MessageBox(this, QString::fromStdString(error.text), QMessageBox::Ok,
                          QMessageBox::Critical, QString::fromStdString(error.caption));
    }
    return started_;
}

// The receive thread ended on an error: no more replies come until Discover starts it again.
void CIpDiscoveryDlg::OnTransportStopped(const std::string& reason) {
    transportStopped_ = true;
    Notify(QString::fromUtf8(kDiscoveryStoppedText) + QString::fromStdString(reason),
           QMessageBox::Critical);
}

void CIpDiscoveryDlg::TakeRelayedReplies() {
    std::vector<DiscoveryPacket> packets;
    {
        std::lock_guard<std::mutex> guard(relay_->lock);
        packets.swap(relay_->queued);
    }
    for (const DiscoveryPacket& packet : packets) {
        OnDiscoveryPacket(packet);
    }
    DrainReplies();
}

// The box runs an event loop: the rows taken so far are listed first, so that what the user
// does meanwhile sees them.
void CIpDiscoveryDlg::Notify(const QString& text, QMessageBox::Icon icon) {
    ListNewRows();
    seams::MessageBox(this, text, QMessageBox::Ok, icon);
}

// The order of the tests makes Never the result when no radio is checked.
DuplicateNotify CIpDiscoveryDlg::CurrentNotifyMode() const {
    if (notifyAlways_->isChecked()) {
        return DuplicateNotify::Always;
    }
    return notifyOnce_->isChecked() ? DuplicateNotify::Once : DuplicateNotify::Never;
}

DiscoveryFilter CIpDiscoveryDlg::CurrentFilter() const {
    DiscoveryFilter filter;
    switch (filterMode_->currentIndex()) {
    case 1:
        filter.mode = DiscoveryFilterMode::IpAddress;
        filter.kind = ipMaskRadio_->isChecked()    ? DiscoveryFilterKind::Mask
                      : ipRangeRadio_->isChecked() ? DiscoveryFilterKind::Range
                                                   : DiscoveryFilterKind::Unchecked;
        break;
    case 2:
        filter.mode = DiscoveryFilterMode::MacAddress;
        filter.kind = macMaskRadio_->isChecked()    ? DiscoveryFilterKind::Mask
                      : macRangeRadio_->isChecked() ? DiscoveryFilterKind::Range
                                                    : DiscoveryFilterKind::Unchecked;
        break;
    default:
        return filter;
    }
    for (const AddressBoxText& box : FilterAddressBoxes()) {
        if (!FitsAddressBox(box.text, box.form)) {
            filter.kind = DiscoveryFilterKind::Unchecked;
        }
    }
    filter.ipMask = ipMask_->Address();
    filter.ipFrom = ipFrom_->Address();
    filter.ipTo = ipTo_->Address();
    filter.macMask = macMask_->text().toStdString();
    filter.macFrom = macFrom_->text().toStdString();
    filter.macTo = macTo_->text().toStdString();
    return filter;
}

std::vector<AddressBoxText> CIpDiscoveryDlg::FilterAddressBoxes() const {
    const auto box = [](const CIpAddressEdit* edit, int id, const char* name) {
        return AddressBoxText{id, name, edit->text().toStdString(), AddressBoxForm::BlankParts};
    };
    if (filterMode_->currentIndex() != 1) {
        return {};
    }
    if (ipMaskRadio_->isChecked()) {
        return {box(ipMask_, IDC_IP_MASK, "IP mask")};
    }
    if (ipRangeRadio_->isChecked()) {
        return {box(ipFrom_, IDC_IP_FROM, "IP range From address"),
                box(ipTo_, IDC_IP_TO, "IP range To address")};
    }
    return {};
}

bool CIpDiscoveryDlg::RefuseMalformedFilter() {
    const std::optional<AddressBoxProblem> problem = CheckAddressBoxes(FilterAddressBoxes());
    if (!problem) {
        return false;
    }
    Notify(QString::fromStdString(problem->text), QMessageBox::Critical);
    auto* box = findChild<CIpAddressEdit*>(QString::number(problem->id));
    box->setFocus();
    box->selectAll();
    return true;
}

void CIpDiscoveryDlg::OnTimer(int id) {
    if (id == kSortTimer) {
        if (!listSorted_) {
            SortListCtrlByColumn(list_, sortColumn_, sortDirection_);
            listSorted_ = true;
        }
        return;
    }
    if (id == kFirewallTimer) {
        firewallTimer_->stop();
        if (noReply_) {
            Notify(QString::fromUtf8(kFirewallText), QMessageBox::Critical);
        }
    }
}

void CIpDiscoveryDlg::OnColumnClick(int column) {
    if (column == sortColumn_) {
        sortDirection_ = sortDirection_ < kSortDescending ? kSortDescending : kSortAscending;
    } else {
        sortColumn_ = column;
    }
    SetListSortColumn(list_, sortColumn_, sortDirection_);
    listSorted_ = true;
}

void CIpDiscoveryDlg::OnSortOptionChange(int index) {
    sortColumn_ = std::max(0, index);
    sortDirection_ = kSortAscendingNoArrow;
    listSorted_ = false;
}

// The no-reply flag stays as it is: the firewall check asks whether anything answered since
// the dialog opened, and a Discover in those two seconds must not make it forget replies.
void CIpDiscoveryDlg::OnDiscover() {
    if (RefuseMalformedFilter()) {
        return; // the list and the filter stay as they are
    }
    stopIntake_ = false;
    devicesFound_ = 0;
    pending_.clear();
    ClearRows();
    selectAll_->setChecked(false);
    deviceCount_->setText(QStringLiteral("0"));
    lastNotified_.clear();
    invertedRangeNoticed_ = false;
    if (transportStopped_ && (!EnoughDescriptorsForDiscovery(this, frame_) || !StartTransport())) {
        return;
    }
    // Three requests 100 ms apart, the later two from a timer.
    SendDiscoveryPacket(kDiscoveryTypeDiscover, nullptr);
    discoverRequestsLeft_ = kDiscoverRequests - 1;
    discoverTimer_->start();
}

// The rows leave the list at once; thousands of them are freed a slice at a time, with the
// replies.
void CIpDiscoveryDlg::ClearRows() {
    const QList<QTreeWidgetItem*> rows = list_->invisibleRootItem()->takeChildren();
    discarded_.insert(discarded_.end(), rows.begin(), rows.end());
    discarded_.insert(discarded_.end(), newRows_.begin(), newRows_.end());
    newRows_.clear();
    listed_.Clear();
    listSorted_ = true;
    if (!discarded_.empty() && !closePending_ && !stopIntake_) {
        drainTimer_->start();
    }
}

// Rows come back from the top of the list down. ChangeSeveralDevices hands out addresses in this
// order.
std::vector<QTreeWidgetItem*> CIpDiscoveryDlg::CheckedRows() const {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        if (list_->topLevelItem(i)->checkState(0) == Qt::Checked) {
            rows.push_back(list_->topLevelItem(i));
        }
    }
    return rows;
}

QTreeWidgetItem* CIpDiscoveryDlg::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Check marks win: the selected row counts only if nothing is checked. An empty result means that
// the user has already been told to select a device, so callers simply do nothing.
std::vector<QTreeWidgetItem*> CIpDiscoveryDlg::ChosenRows() {
    std::vector<QTreeWidgetItem*> rows = CheckedRows();
    if (rows.empty()) {
        if (QTreeWidgetItem* selected = SelectedRow()) {
            rows.push_back(selected);
        } else {
            Notify(QString::fromUtf8(kSelectDeviceText), QMessageBox::Information);
        }
    }
    return rows;
}

// Adds the selected row alone, whatever is checked. Intake stops first, so that replies arriving
// while an add dialog is open make no new rows, and it stays stopped until OnDiscover.
void CIpDiscoveryDlg::OnListDblClk() {
    stopIntake_ = true;
    if (QTreeWidgetItem* selected = SelectedRow()) {
        AddDevices({selected});
    }
}

void CIpDiscoveryDlg::OnAddServer() {
    stopIntake_ = true;
    const std::vector<QTreeWidgetItem*> rows = ChosenRows();
    if (!rows.empty()) {
        AddDevices(rows);
    }
}

// Hands the stored descriptions to adder_ and compares the server list before and after to find
// out which rows became servers. Without an adder_ nothing happens; without a frame the devices
// are still passed on, but no check mark is cleared.
void CIpDiscoveryDlg::AddDevices(const std::vector<QTreeWidgetItem*>& rows) {
    if (!adder_) {
        return;
    }
    std::vector<DiscoveryDeviceInfo> devices;
    std::vector<std::string> ips;
    std::set<std::string> before;
    for (QTreeWidgetItem* row : rows) {
        devices.push_back(RowDevice(row));
        ips.push_back(row->text(0).toStdString());
        // Noted before adder_ runs, since an address that already had a server would otherwise
        // look newly added afterwards.
        if (frame_ != nullptr && frame_->Servers().FindByAddress(ips.back())) {
            before.insert(ips.back());
        }
    }
    adder_(devices);
    // Rows added one by one through the add dialog keep their check marks; of several, the
    // ones that became servers are cleared.
    if (rows.size() < 2 || frame_ == nullptr) {
        return;
    }
    std::set<std::string> after;
    for (const std::string& ip : ips) {
        if (frame_->Servers().FindByAddress(ip)) {
            after.insert(ip);
        }
    }
    // ips runs parallel to rows, so the indexes returned for one can be used on the other.
    const std::vector<size_t> added = RowsAddedAsServers(ips, before, after);
    for (size_t index : added) {
        rows[index]->setCheckState(0, Qt::Unchecked);
    }
    if (!added.empty()) {
        // setChecked does not emit clicked, so OnSelectAll does not run and the rows that were not
        // added keep their check marks.
        selectAll_->setChecked(false);
    }
}

void CIpDiscoveryDlg::OnIpChange() {
    stopIntake_ = true;
    const std::vector<QTreeWidgetItem*> rows = ChosenRows();
    if (rows.size() == 1) {
        ChangeOneDevice(rows.front());
    } else if (rows.size() > 1) {
        ChangeSeveralDevices(rows);
    }
}

void CIpDiscoveryDlg::ChangeOneDevice(QTreeWidgetItem* row) {
    const DiscoveryDeviceInfo device = RowDevice(row);
    CIpChangeDlg dialog(this);
    dialog.SetSettings(IpChangeSettingsOf(device));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    for (const DiscoveryDeviceInfo& request :
         BuildSetNetworkRequests(dialog.Settings(), {device})) {
        SendDiscoveryPacket(kDiscoveryTypeSetNetwork, &request);
    }
}

void CIpDiscoveryDlg::ChangeSeveralDevices(const std::vector<QTreeWidgetItem*>& rows) {
    std::vector<DiscoveryDeviceInfo> devices;
    for (QTreeWidgetItem* row : rows) {
        devices.push_back(RowDevice(row));
    }
    CIpChangeMultiDlg dialog(this);
    dialog.SetSettings(IpChangeSettingsOf(devices.front()));
    dialog.SetDeviceCount(static_cast<int>(devices.size()));
    // The dialog refuses a run that does not fit, before anything is sent.
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    for (const DiscoveryDeviceInfo& request : BuildSetNetworkRequests(dialog.Settings(), devices)) {
        SendDiscoveryPacket(kDiscoveryTypeSetNetwork, &request);
    }
}

void CIpDiscoveryDlg::OnArpDelete() {
    seams::FlushNeighbourTable();
}

void CIpDiscoveryDlg::OnSelectAll() {
    const Qt::CheckState state = selectAll_->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        list_->topLevelItem(i)->setCheckState(0, state);
    }
}

// Choosing a mode puts its half of the filter into the mask variant: the mask radio is checked and
// the mask box enabled, while the range boxes wait for a click on the range radio. Index 0
// disables both halves. The texts in the boxes are kept.
void CIpDiscoveryDlg::OnFilterModeChange(int index) {
    const bool ip = index == 1;
    const bool mac = index == 2;
    ipMaskRadio_->setEnabled(ip);
    ipRangeRadio_->setEnabled(ip);
    ipMaskRadio_->setChecked(ip);
    ipRangeRadio_->setChecked(false);
    macMaskRadio_->setEnabled(mac);
    macRangeRadio_->setEnabled(mac);
    macMaskRadio_->setChecked(mac);
    macRangeRadio_->setChecked(false);
    ipMask_->setEnabled(ip);
    ipFrom_->setEnabled(false);
    ipTo_->setEnabled(false);
    macMask_->setEnabled(mac);
    macFrom_->setEnabled(false);
    macTo_->setEnabled(false);
}

void CIpDiscoveryDlg::OnIpFilterMask() {
    // With auto-exclusion off, a click on a radio that is already checked clears it, so it is set
    // again here. The other three radio handlers do the same.
    ipMaskRadio_->setChecked(true);
    ipRangeRadio_->setChecked(false);
    ipMask_->setEnabled(true);
    ipFrom_->setEnabled(false);
    ipTo_->setEnabled(false);
}

void CIpDiscoveryDlg::OnIpFilterRange() {
    ipRangeRadio_->setChecked(true);
    ipMaskRadio_->setChecked(false);
    ipMask_->setEnabled(false);
    ipFrom_->setEnabled(true);
    ipTo_->setEnabled(true);
    // Lets the notice about an inverted range appear again, as the user may now enter a different
    // range.
    invertedRangeNoticed_ = false;
}

void CIpDiscoveryDlg::OnMacFilterMask() {
    macMaskRadio_->setChecked(true);
    macRangeRadio_->setChecked(false);
    macMask_->setEnabled(true);
    macFrom_->setEnabled(false);
    macTo_->setEnabled(false);
}

void CIpDiscoveryDlg::OnMacFilterRange() {
    macRangeRadio_->setChecked(true);
    macMaskRadio_->setChecked(false);
    macMask_->setEnabled(false);
    macFrom_->setEnabled(true);
    macTo_->setEnabled(true);
}

// Escape and the window's close button end up in reject(), so this override gives them the same
// ending as the Close button.
void CIpDiscoveryDlg::reject() {
    OnClose();
}

void CIpDiscoveryDlg::OnClose() {
    searchOption_ = sortOption_->currentIndex();
    searchOption2_ = notifyAlways_->isChecked() ? 0 : notifyOnce_->isChecked() ? 1 : 2;
    sortTimer_->stop();
    firewallTimer_->stop();
    discoverTimer_->stop();
    drainTimer_->stop();
    stopIntake_ = true;
    // A reply half handled (its notice open) finishes first; the dialog then closes.
    if (draining_) {
        closePending_ = true;
        return;
    }
    EndDialog();
}

void CIpDiscoveryDlg::EndDialog() {
    closePending_ = false;
    {
        std::lock_guard<std::mutex> guard(relay_->lock);
        relay_->dialog = nullptr;
        relay_->queued.clear();
    }
    if (started_) {
        StopDiscovery();
        started_ = false;
    }
    pending_.clear();
    ClearRows();
    QDialog::reject();
}
