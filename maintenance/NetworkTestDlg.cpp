// The network test dialog: the device's half by request codes and events, the PC's half on
// its own UDP socket and worker, rows from each interval's counts.
#include "maintenance/NetworkTestDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "maintenance/TestDialogParts.h"
#include "maintenance/UpDownEdit.h"
#include "platform/DebugTrace.h"
#include "platform/TextChecks.h"
#include "uikit/DescriptorReserve.h"
#include "uikit/DialogSeams.h"

namespace {

// The spin control and the check in OnStartStop share these limits. The error text there spells
// out 1 ~ 60, so it has to change with them.
constexpr int kMinInterval = 1;
constexpr int kMaxInterval = 60;

void ShowError(QWidget* parent, const QString& text) {
    seams::MessageBox(parent, text, QMessageBox::Ok, QMessageBox::Critical);
}

} // namespace

CNetworkTestDlg::CNetworkTestDlg(IConsoleFrame& frame, QWidget* parent)
    : CTestDialogBase(frame, IDD, QStringLiteral("Network Test"), parent) {}

// Covers a dialog destroyed without EndDialog. After EndDialog the destroyed_ flag makes this call
// do nothing.
CNetworkTestDlg::~CNetworkTestDlg() {
    OnDestroy();
}

void CNetworkTestDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(CreateIdentityBlock(*server_, this), 1, Qt::AlignTop);

    auto* options = new QGroupBox(this);
    auto* grid = new QGridLayout(options);
    pcToDeviceRadio_ = new QRadioButton(QStringLiteral("PC -> Device"), options);
    pcToDeviceRadio_->setObjectName(QString::number(IDC_PC_TO_DEVICE));
    deviceToPcRadio_ = new QRadioButton(QStringLiteral("Device -> PC"), options);
    deviceToPcRadio_->setObjectName(QString::number(IDC_DEVICE_TO_PC));
    pcToDeviceRadio_->setChecked(true);
    grid->addWidget(pcToDeviceRadio_, 0, 0);
    grid->addWidget(deviceToPcRadio_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Protocol :"), options), 1, 0);
    protocol_ = new QComboBox(options);
    protocol_->setObjectName(QString::number(IDC_PROTOCOL));
    protocol_->addItem(QStringLiteral("UDP"));
    protocol_->setCurrentIndex(0);
    grid->addWidget(protocol_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Interval"), options), 2, 0);
    interval_ =
        new CUpDownEdit(IDC_INTERVAL, IDC_INTERVAL_SPIN, kMinInterval, kMaxInterval, options);
    grid->addWidget(interval_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Bitrate :"), options), 3, 0);
    bitrate_ = new CUpDownEdit(IDC_BITRATE, IDC_BITRATE_SPIN, nettest::kMinBitrate,
                               nettest::kMaxBitrate, options);
    grid->addWidget(bitrate_, 3, 1);
    setBitrate_ = CreateButton(IDC_SET_BITRATE, QStringLiteral("Set Bitrate"), options);
    grid->addWidget(setBitrate_, 3, 2);
    top->addWidget(options);
    layout->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    start_ = CreateButton(IDC_START, QStringLiteral("Start"), this);
    buttons->addWidget(start_);
    layout->addLayout(buttons);

    list_ = CreateResultList(IDC_RESULT_LIST,
                             {{QStringLiteral("Time"), 75},
                              {QStringLiteral("Test Bitrate"), 90},
                              {QStringLiteral("Receive Bitrate"), 100},
                              {QStringLiteral("Loss Bitrate"), 90},
                              {QStringLiteral("Loss Rate"), 85}},
                             true, this);
    layout->addWidget(list_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    save_ = CreateButton(IDC_SAVE, QStringLiteral("Save to File"), this);
    // Nothing to save yet; SetControlsIdle(true) enables the button when a test has ended.
    save_->setEnabled(false);
    auto* close = CreateButton(IDCANCEL, QStringLiteral("Close"), this);
    bottom->addWidget(save_);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    connect(start_, &QPushButton::clicked, this, &CNetworkTestDlg::OnStartStop);
    connect(setBitrate_, &QPushButton::clicked, this, &CNetworkTestDlg::OnSetBitrate);
    connect(save_, &QPushButton::clicked, this, &CNetworkTestDlg::OnSaveToFile);
    connect(close, &QPushButton::clicked, this, &CNetworkTestDlg::OnCancel);
    resize(620, 440);

    // The record keeps the last accepted values, so a dialog opened again for this server starts
    // with them.
    bitrate_->SetValue(server_->netTestBitrate.load());
    interval_->SetValue(server_->netTestInterval.load());
    // Registered last, because notices use the list and buttons built above. REQ_NONE is passed
    // since the fields are filled from the record and no parameters are read from the device
    // first.
    RegisterTestDialog(frame_, this, *server_, REQ_NONE);
}

void CNetworkTestDlg::OnDestroy() {
    if (destroyed_ || !server_) {
        return;
    }
    destroyed_ = true;
    // Cleared before the worker is stopped, so that counts still queued to the dialog add no row.
    running_ = false;
    StopTest(); // whatever started it, no worker outlives the dialog
    UnregisterTestDialog(frame_, *server_);
}

void CNetworkTestDlg::EndDialog(int code) {
    // Unregisters before done(), so the dialog is no longer registered for notices when its result
    // is delivered.
    OnDestroy();
    done(code);
}

void CNetworkTestDlg::SetControlsIdle(bool idle) {
    start_->setText(idle ? QStringLiteral("Start") : QStringLiteral("Stop"));
    // The bit rate field and its button are left out on purpose: the rate may be changed while a
    // test runs, the other settings may not.
    for (QWidget* control : std::initializer_list<QWidget*>{pcToDeviceRadio_, deviceToPcRadio_,
                                                            protocol_, interval_, save_}) {
        control->setEnabled(idle);
    }
}

bool CNetworkTestDlg::CheckBitrate(int* bitrate) {
    // The range is looked at only when Value succeeded. 8 and 4000 themselves are accepted.
    if (!bitrate_->Value(bitrate) || *bitrate < nettest::kMinBitrate ||
        *bitrate > nettest::kMaxBitrate) {
        ShowError(this, QStringLiteral("Please confirm bitrate. Bitrate range : 8 ~ 4000 kbps."));
        return false;
    }
    return true;
}

void CNetworkTestDlg::OnStartStop() {
    if (running_) {
        running_ = false;
        StopTest();
        server_->requestCode = pcToDevice_ ? REQ_TESTNETWORKTX_STOP : REQ_TESTNETWORKRX_STOP;
        SetControlsIdle(true);
        return;
    }
    int bitrate = 0;
    if (!CheckBitrate(&bitrate)) {
        return;
    }
    int interval = 0;
    if (!interval_->Value(&interval) || interval < kMinInterval || interval > kMaxInterval) {
        ShowError(this, QStringLiteral("Please confirm interval. Interval range : 1 ~ 60 sec."));
        return;
    }
    // The device sends to the address the PC has on the way to it.
    uint32_t pcAddress = 0;
    if (frame_.ConnectionManager().GetSessionLocalAddress(server_, &pcAddress) == 0) {
        ShowError(this, QStringLiteral("The PC's address on the connection to the server "
                                       "cannot be found. Test not started."));
        return;
    }
    if (!uikit::EnoughDescriptorsFor(this, frame_.ConnectionManager(),
                                     QStringLiteral("start the network test"))) {
        return;
    }
    std::string error;
    if (!link_.Open(nettest::PcPort(), &error)) {
        ShowError(this, QStringLiteral("UDP port %1 cannot be opened for the test (%2). Test not "
                                       "started.")
                            .arg(nettest::PcPort())
                            .arg(QString::fromStdString(error)));
        return;
    }
    running_ = true;
    statistics_.Reset();
    list_->clear();
    server_->netTestPcAddress = pcAddress;
    server_->netTestPcPort = link_.LocalPort();
    server_->netTestProtocol = protocol_->currentIndex();
    server_->netTestInterval = interval;
    server_->netTestBitrate = bitrate;
    server_->netTestReceived = 0;
    server_->netTestLost = 0;
    pcToDevice_ = pcToDeviceRadio_->isChecked();
    server_->requestCode = pcToDevice_ ? REQ_TESTNETWORKTX_START : REQ_TESTNETWORKRX_START;
    SetControlsIdle(false);
}

void CNetworkTestDlg::OnSetBitrate() {
    int bitrate = 0;
    if (!CheckBitrate(&bitrate)) {
        return;
    }
    // Stored in every case: StartTest reads the rate from here when a start is still pending, and
    // StatisticsStep uses it for the rows that follow.
    server_->netTestBitrate = bitrate;
    if (!running_ || !link_.WorkerRunning()) {
        return; // the rate goes with the next start (or the start still pending)
    }
    // The rate belongs to the sending side. When the PC sends, its own worker takes it directly;
    // when the device sends, it has to be asked by a request.
    if (pcToDevice_) {
        link_.SetBitrate(bitrate);
    } else {
        server_->requestCode = REQ_TESTNETWORKRX_SETBAND;
    }
}

void CNetworkTestDlg::StartTest(bool sender) {
    // A start confirmed after Stop, Close or for the other direction starts nothing.
    if (!running_ || sender != pcToDevice_ || !link_.IsOpen() || link_.WorkerRunning()) {
        return;
    }
    if (sender) {
        std::string address;
        {
            // The address is a string and needs the lock; the port, rate and device address are
            // read with load() and do not.
            std::lock_guard<std::mutex> guard(server_->lock);
            address = server_->address;
        }
        const std::optional<uint32_t> dotted = platform::ParseIpv4(address);
        // An address that is not a dotted IPv4 one, such as a host name, cannot be used directly;
        // the device address kept in the record takes its place.
        const uint32_t destination = dotted ? *dotted : server_->netTestDeviceAddress.load();
        link_.StartSender(destination, static_cast<uint16_t>(server_->netTestDevicePort.load()),
                          server_->netTestBitrate.load());
        return;
    }
    // The callback gets its own pointer to the record, so the receiver thread does not read the
    // dialog's server_ member.
    const ServerRecordPtr record = server_;
    link_.StartReceiver([this, record](const nettest::SecondCounts& counts) {
        // On the receiver thread: the counts go to the dialog with the call itself; the dialog
        // joins this thread before it goes, and a call still queued then is dropped with it.
        const LocalDateTime now = LocalTimeNow();
        {
            std::lock_guard<std::mutex> guard(record->lock);
            record->testResultTime = now;
        }
        record->netTestReceived = counts.received;
        record->netTestLost = counts.lost;
        QMetaObject::invokeMethod(
            this,
            [this, counts, now] {
                // Checked when the call runs, not when it was queued: a Stop in between has
                // cleared running_, and the late counts are ignored.
                if (running_) {
                    StatisticsStep(counts.received, counts.lost, now);
                }
            },
            Qt::QueuedConnection);
    });
}

// Each caller clears running_ first, so results that arrive around the stop are not added as rows.
void CNetworkTestDlg::StopTest() {
    link_.Stop();
}

// Both directions end here: the receiver's counts when the device sends, the device's own reports
// when the PC sends. The counts cover one second, so with an interval of 5 most calls only add to
// the statistics and return no row.
void CNetworkTestDlg::StatisticsStep(int32_t received, int32_t lost, const LocalDateTime& time) {
    const std::optional<NetworkResultRow> row = statistics_.Step(
        received, lost, server_->netTestInterval.load(), server_->netTestBitrate.load(), time);
    if (row) {
        AppendResultRow(list_, std::vector<std::string>(row->begin(), row->end()));
    }
}

void CNetworkTestDlg::OnNetNotify(uint32_t code, const ServerRecordPtr& record) {
    // Notices for other servers are dropped first. A connection state code is then handed on to
    // OnServerState, and a true result means there is nothing left to do here.
    if (record != server_ || destroyed_ ||
        QueueServerState(this, code, &CNetworkTestDlg::OnServerState)) {
        return;
    }
    switch (code) {
    case WP_CA_TESTNETWORKTX_START:
    case WP_CA_TESTNETWORKRX_START:
        platform::DebugTrace("CNetworkTestDlg::OnNetNotify(%s)\r\n",
                             code == WP_CA_TESTNETWORKTX_START ? "WP_CA_TESTNETWORKTX_START"
                                                               : "WP_CA_TESTNETWORKRX_START");
        StartTest(code == WP_CA_TESTNETWORKTX_START);
        return;
    case WP_CA_TESTNETWORKTX_STOP:
    case WP_CA_TESTNETWORKRX_STOP:
        platform::DebugTrace("CNetworkTestDlg::OnNetNotify(%s)\r\n",
                             code == WP_CA_TESTNETWORKTX_STOP ? "WP_CA_TESTNETWORKTX_STOP"
                                                              : "WP_CA_TESTNETWORKRX_STOP");
        // Only a stop asked for by OnCancel closes the dialog; after the Stop button the
        // confirmation changes nothing, as the controls are idle already.
        if (closing_) {
            EndDialog(0);
        }
        return;
    case WP_CA_TESTNETWORKTX_RESULT:
        // The device's counts of the PC's datagrams, one second of them.
        if (running_ && pcToDevice_) {
            LocalDateTime time;
            {
                std::lock_guard<std::mutex> guard(server_->lock);
                time = server_->testResultTime;
            }
            StatisticsStep(server_->netTestReceived.load(), server_->netTestLost.load(), time);
        }
        return;
    case WP_CA_TESTNETWORKRX_SETBAND:
        platform::DebugTrace("CNetworkTestDlg::OnNetNotify(WP_CA_TESTNETWORKRX_SETBAND)\r\n");
        return;
    default:
        platform::DebugTrace("CNetworkTestDlg::OnNetNotify(Unknown)\r\n");
        return;
    }
}

void CNetworkTestDlg::OnNetError(uint32_t /*code*/, const ServerRecordPtr& /*record*/) {
    platform::DebugTrace("CNetworkTestDlg::OnNetError\r\n");
}

void CNetworkTestDlg::OnServerState(int state) {
    if (destroyed_ || EndWaitingClose(this, state, closing_, &CNetworkTestDlg::EndDialog)) {
        return;
    }
    if (state == WP_CA_DISCONNECTED) {
        const bool wasRunning = running_;
        if (wasRunning) {
            running_ = false;
            StopTest();
            server_->requestCode = REQ_NONE;
            SetControlsIdle(true);
        }
        start_->setEnabled(false);
        setBitrate_->setEnabled(false);
        ShowServerDisconnected(this, wasRunning);
    } else if (state == WP_CA_CONNECTED) {
        start_->setEnabled(true);
        setBitrate_->setEnabled(true);
    }
}

// Close, and Escape through reject(), come here. With a test running, the first call only stops it
// and sends the stop request; the device's confirmation then ends the dialog in OnNetNotify. With
// no test running the dialog ends at once.
void CNetworkTestDlg::OnCancel() {
    if (!running_) {
        // Closing waits for the device to confirm the stop, unless the server is gone.
        if (closing_ && server_->state.load() == StateConnected) {
            return;
        }
        EndDialog(closing_ ? 0 : IDCANCEL);
        return;
    }
    closing_ = true;
    running_ = false;
    StopTest();
    server_->requestCode = pcToDevice_ ? REQ_TESTNETWORKTX_STOP : REQ_TESTNETWORKRX_STOP;
}

// The rows are read back from the list, so the report holds exactly the texts shown. The five
// columns must match those created in OnInitDialog.
void CNetworkTestDlg::OnSaveToFile() {
    std::vector<NetworkResultRow> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        NetworkResultRow row;
        for (int column = 0; column < 5; ++column) {
            row[static_cast<size_t>(column)] = item->text(column).toStdString();
        }
        rows.push_back(row);
    }
    // The report names the direction of the last started test, as the radio buttons may have been
    // changed since.
    SaveTestReport(this, QStringLiteral("Network Test Result Files  (*.ntr);;All Files (*.*)"),
                   QStringLiteral("ntr"),
                   NetworkTestReportText(ReadTestReportHeader(*server_), pcToDevice_, rows));
}
