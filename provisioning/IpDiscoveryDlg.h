// The IP discovery dialog: finds the devices of the local network by broadcast datagrams and
// lists one row per MAC address; from the list the user adds devices as servers or gives them
// new IP settings. Replies reach the dialog on the user interface thread, queued from the
// transport's receive thread, which never touches a widget; a burst is taken there a slice at
// a time, so that the window goes on answering while thousands of devices are listed.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "connection/Discovery.h"
#include "provisioning/AddressBoxCheck.h"
#include "provisioning/DiscoveredServers.h"
#include "provisioning/DiscoveryFilter.h"
#include "provisioning/DiscoveryRowIndex.h"

class CIpAddressEdit;
class IConsoleFrame;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class CIpDiscoveryDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 206;
    static constexpr int IDC_DISCOVER = 1;
    static constexpr int IDC_CLOSE = 2;
    static constexpr int IDC_DEVICE_LIST = 1009;
    static constexpr int IDC_DEVICE_COUNT = 1010;
    static constexpr int IDC_ADD_SERVER = 1011;
    static constexpr int IDC_IP_CHANGE = 1012;
    static constexpr int IDC_IP_MASK = 1035;
    static constexpr int IDC_IP_FROM = 1036;
    static constexpr int IDC_IP_TO = 1037;
    static constexpr int IDC_MAC_MASK = 1038;
    static constexpr int IDC_NOTIFY_ALWAYS = 1089;
    static constexpr int IDC_NOTIFY_ONCE = 1090;
    static constexpr int IDC_NOTIFY_NEVER = 1091;
    static constexpr int IDC_MAC_MASK_RADIO = 1094;
    static constexpr int IDC_MAC_RANGE_RADIO = 1095;
    static constexpr int IDC_ARP_DELETE = 1097;
    static constexpr int IDC_MAC_FROM = 1102;
    static constexpr int IDC_MAC_TO = 1103;
    static constexpr int IDC_SELECT_ALL = 1111;
    static constexpr int IDC_IP_RANGE_RADIO = 1121;
    static constexpr int IDC_IP_MASK_RADIO = 1126;
    static constexpr int IDC_SORT_OPTION = 1128;
    static constexpr int IDC_FILTER_MODE = 1130;
    // Timers: 1 re-sorts the list, 2 checks once that broadcasts are received at all.
    static constexpr int kSortTimer = 1;
    static constexpr int kFirewallTimer = 2;

    // `frame` (may be null) tells which addresses are servers already.
    explicit CIpDiscoveryDlg(IConsoleFrame* frame, QWidget* parent = nullptr);
    ~CIpDiscoveryDlg() override;

    // The main window's two IP search options, handed in before the dialog runs and taken back
    // after it ended: default sorting (0 IP, 1 MAC) and duplicate notification (0 always, 1
    // once, 2 never).
    void SetSearchOptions(int option, int option2);
    int SearchOption() const { return searchOption_; }
    int SearchOption2() const { return searchOption2_; }
    // Receives the checked devices of "Add Server" (one or more).
    void SetServersAdder(DiscoveredServersAdder adder) { adder_ = std::move(adder); }

    // A row's own copy of the description of the reply that made it.
    static DiscoveryDeviceInfo RowDevice(const QTreeWidgetItem* item);
    // Device replies handled on this thread since opening (taken into the list or not).
    int DeviceRepliesSeen() const { return repliesSeen_; }

  public slots:
    void OnInitDialog();
    void OnTimer(int id);
    void OnClose();
    void OnDiscover();
    void OnListDblClk();
    void OnColumnClick(int column);
    void OnAddServer();
    void OnIpChange();
    void OnArpDelete();
    void OnSelectAll();
    void OnIpFilterMask();
    void OnIpFilterRange();
    void OnMacFilterMask();
    void OnMacFilterRange();
    void OnFilterModeChange(int index);
    void OnSortOptionChange(int index);

  protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the close box close as "Close" does.
    void reject() override;

  private:
    struct ReplyRelay;
    // Replies waiting for this thread: many times what a network of devices sends.
    static constexpr size_t kMaxQueuedReplies = 65536;

    void BuildLayout();
    // Starts the transport with this dialog's callbacks; false (the user told) when it did not.
    bool StartTransport();
    void OnTransportStopped(const std::string& reason);
    void TakeRelayedReplies();
    void OnDiscoveryPacket(const DiscoveryPacket& packet);
    void DrainReplies();
    void OnDeviceReply(const DiscoveryDeviceInfo& info, uint32_t lengthWord);
    void ListNewRows();
    // A filter whose address box in use holds no address passes nothing.
    DiscoveryFilter CurrentFilter() const;
    // The IP address boxes the chosen filter reads.
    std::vector<AddressBoxText> FilterAddressBoxes() const;
    // Names a filter address box that holds no address, the box focused as typed.
    bool RefuseMalformedFilter();
    DuplicateNotify CurrentNotifyMode() const;
    std::vector<QTreeWidgetItem*> CheckedRows() const;
    QTreeWidgetItem* SelectedRow() const;
    // The checked rows, or the selected one when none is checked; empty (and the user told)
    // when there is neither.
    std::vector<QTreeWidgetItem*> ChosenRows();
    void AddDevices(const std::vector<QTreeWidgetItem*>& rows);
    void ChangeOneDevice(QTreeWidgetItem* row);
    void ChangeSeveralDevices(const std::vector<QTreeWidgetItem*>& rows);
    void ClearRows();
    void EndDialog();
    void Notify(const QString& text, QMessageBox::Icon icon);

    IConsoleFrame* frame_;
    DiscoveredServersAdder adder_;
    std::shared_ptr<ReplyRelay> relay_;
    bool initialised_ = false;
    bool started_ = false;          // this dialog started the transport
    bool transportStopped_ = false; // its receive thread ended on an error
    int searchOption_ = 0;
    int searchOption2_ = 1;

    int devicesFound_ = 0;
    int repliesSeen_ = 0;
    bool noReply_ = true;
    bool stopIntake_ = false;
    bool closePending_ = false;
    bool draining_ = false;
    bool invertedRangeNoticed_ = false;
    std::deque<std::pair<DiscoveryDeviceInfo, uint32_t>> pending_;
    // Rows made from the replies of the slice being taken, not yet in the list; the index
    // holds the texts of both.
    std::vector<QTreeWidgetItem*> newRows_;
    DiscoveryRowIndex listed_;
    std::vector<QTreeWidgetItem*> discarded_; // rows of a cleared list, not yet freed
    bool listSorted_ = true; // the list is in the order of the sort column and direction
    std::string lastNotified_;
    int sortColumn_ = 0;
    int sortDirection_ = 0;
    int discoverRequestsLeft_ = 0;

    QTreeWidget* list_ = nullptr;
    QLabel* deviceCount_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QComboBox* filterMode_ = nullptr;
    QRadioButton* ipMaskRadio_ = nullptr;
    QRadioButton* ipRangeRadio_ = nullptr;
    QRadioButton* macMaskRadio_ = nullptr;
    QRadioButton* macRangeRadio_ = nullptr;
    CIpAddressEdit* ipMask_ = nullptr;
    CIpAddressEdit* ipFrom_ = nullptr;
    CIpAddressEdit* ipTo_ = nullptr;
    QLineEdit* macMask_ = nullptr;
    QLineEdit* macFrom_ = nullptr;
    QLineEdit* macTo_ = nullptr;
    QRadioButton* notifyAlways_ = nullptr;
    QRadioButton* notifyOnce_ = nullptr;
    QRadioButton* notifyNever_ = nullptr;
    QComboBox* sortOption_ = nullptr;
    QTimer* sortTimer_ = nullptr;
    QTimer* firewallTimer_ = nullptr;
    QTimer* discoverTimer_ = nullptr; // the requests after the first of a Discover
    QTimer* drainTimer_ = nullptr;    // takes the next slice of a burst of replies
};
