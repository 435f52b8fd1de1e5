// The ping test dialog: targets and interval to the device, its reported times as rows.
#include "maintenance/PingTestDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "maintenance/TestDialogParts.h"
#include "maintenance/TestTexts.h"
#include "maintenance/UpDownEdit.h"
#include "platform/DebugTrace.h"
#include "uikit/DialogSeams.h"

namespace {

// Used for the spin control and again in OnStartStop, whose error text repeats the range in words.
constexpr int kMinInterval = 1;
constexpr int kMaxInterval = 60;

} // namespace

CPingTestDlg::CPingTestDlg(IConsoleFrame& frame, QWidget* parent)
    : CTestDialogBase(frame, IDD, QStringLiteral("Ping Test"), parent) {}

// Unregisters a dialog that was destroyed without EndDialog; otherwise destroyed_ makes the call
// do nothing.
CPingTestDlg::~CPingTestDlg() {
    OnDestroy();
}

void CPingTestDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(CreateIdentityBlock(*server_, this), 1, Qt::AlignTop);

    auto* targets = new QGridLayout;
    for (int i = 0; i < 4; ++i) {
        targets->addWidget(new QLabel(QStringLiteral("IP %1 :").arg(i + 1), this), i, 0);
        targets_[i] = new QLineEdit(this);
        // The names run from IDC_IP1 for the first field to IDC_IP1 + 3, 1053 to 1056, so these
        // four ids must stay consecutive.
        targets_[i]->setObjectName(QString::number(IDC_IP1 + i));
        // Enough for the longest dotted address, 255.255.255.255.
        targets_[i]->setMaxLength(15);
        targets_[i]->setMinimumWidth(120);
        targets->addWidget(targets_[i], i, 1);
    }
    targets->addWidget(new QLabel(QStringLiteral("Interval"), this), 4, 0);
    interval_ = new CUpDownEdit(IDC_INTERVAL, IDC_INTERVAL_SPIN, kMinInterval, kMaxInterval, this);
    targets->addWidget(interval_, 4, 1);
    top->addLayout(targets);
    layout->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    start_ = CreateButton(IDC_START, QStringLiteral("Start"), this);
    save_ = CreateButton(IDC_SAVE, QStringLiteral("Save to File"), this);
    save_->setEnabled(false);
    auto* close = CreateButton(IDCANCEL, QStringLiteral("Close"), this);
    connect(start_, &QPushButton::clicked, this, &CPingTestDlg::OnStartStop);
    connect(save_, &QPushButton::clicked, this, &CPingTestDlg::OnSaveToFile);
    connect(close, &QPushButton::clicked, this, &CPingTestDlg::OnClose);
    buttons->addWidget(start_);
    buttons->addWidget(save_);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    list_ = CreateResultList(IDC_RESULT_LIST,
                             {{QStringLiteral("Time"), 100},
                              {QStringLiteral("IP 1"), 80},
                              {QStringLiteral("IP 2"), 80},
                              {QStringLiteral("IP 3"), 80},
                              {QStringLiteral("IP 4"), 80}},
                             true, this);
    layout->addWidget(list_, 1);
    resize(470, 420);

    // Shows what the record holds from before; when the device's answer to the request below
    // arrives, OnNetNotify calls ShowTargets again with the current values.
    ShowTargets();
    interval_->SetValue(server_->pingInterval.load());
    // The device's current targets are read first.
    RegisterTestDialog(frame_, this, *server_, REQ_TESTPING_GETPARAM);
}

void CPingTestDlg::OnDestroy() {
    // Runs once: EndDialog and the destructor both come here, and only the first call unregisters.
    if (destroyed_ || !server_) {
        return;
    }
    destroyed_ = true;
    UnregisterTestDialog(frame_, *server_);
}

void CPingTestDlg::EndDialog(int code) {
    OnDestroy();
    done(code);
}

void CPingTestDlg::ShowTargets() {
    std::array<uint32_t, 4> targets{};
    {
        // The lock covers only the copy, so it is not held while the fields are updated.
        std::lock_guard<std::mutex> guard(server_->lock);
        targets = server_->pingTargets;
    }
    for (int i = 0; i < 4; ++i) {
        targets_[i]->setText(QString::fromStdString(PingTargetText(targets[i])));
    }
}

void CPingTestDlg::SetControlsIdle(bool idle) {
    start_->setText(idle ? QStringLiteral("Start") : QStringLiteral("Stop"));
    save_->setEnabled(idle);
    for (QLineEdit* target : targets_) {
        target->setEnabled(idle);
    }
    interval_->setEnabled(idle);
}

// A start takes two requests: the targets are sent first, and OnNetNotify sends the actual start
// when they are confirmed. A stop needs one and sets the controls idle without waiting for the
// answer.
void CPingTestDlg::OnStartStop() {
    if (running_) {
        running_ = false;
        server_->requestCode = REQ_TESTPING_STOP;
        SetControlsIdle(true);
        return;
    }
    // Only valid addresses reach the device; an empty control is no target.
    std::array<uint32_t, 4> targets{};
    for (int i = 0; i < 4; ++i) {
        // Spaces around an address are ignored. A result without a value means unusable text; the
        // start is then given up before the record or the list has been touched.
        const std::optional<uint32_t> target =
            ParsePingTarget(targets_[i]->text().trimmed().toStdString());
        if (!target) {
            seams::MessageBox(this,
                              QStringLiteral("Please confirm IP %1. It must be an IPv4 address "
                                             "like 192.168.0.1, or empty.")
                                  .arg(i + 1),
                              QMessageBox::Ok, QMessageBox::Critical);
            targets_[i]->setFocus();
            return;
        }
        targets[static_cast<size_t>(i)] = *target;
    }
    int interval = 0;
    if (!interval_->Value(&interval) || interval < kMinInterval || interval > kMaxInterval) {
        seams::MessageBox(this,
                          QStringLiteral("Please confirm interval. Interval range : 1 ~ 60 sec."),
                          QMessageBox::Ok, QMessageBox::Critical);
        interval_->Edit()->setFocus();
        return;
    }
    running_ = true;
    {
        // Targets and results change under one lock, so no reader sees the new targets next to the
        // times of the old ones.
        std::lock_guard<std::mutex> guard(server_->lock);
        server_->pingTargets = targets;
        server_->pingResults = {};
    }
    server_->pingInterval = interval;
    list_->clear();
    // The targets go first; the start follows their confirmation.
    server_->requestCode = REQ_TESTPING_SETPARAM;
    SetControlsIdle(false);
}

void CPingTestDlg::OnNetNotify(uint32_t code, const ServerRecordPtr& record) {
    if (record != server_ || destroyed_) {
        return;
    }
    platform::DebugTrace("CPingTestDlg::OnNetNotify\r\n");
    if (QueueServerState(this, code, &CPingTestDlg::OnServerState)) {
        return;
    }
    switch (code) {
    case WP_CA_TESTPING_GETPARAM:
        ShowTargets();
        return;
    case WP_CA_TESTPING_SETPARAM:
        // Started only while the test still runs and no Close waits: a Stop or Close meanwhile
        // keeps its stop request.
        if (running_ && !closePending_) {
            server_->requestCode = REQ_TESTPING_START;
        }
        return;
    case WP_CA_TESTPING_STOP:
        if (closePending_) {
            EndDialog(0);
        }
        return;
    case WP_CA_TESTPING_RESULT: {
        std::array<int32_t, 4> results{};
        LocalDateTime time;
        {
            std::lock_guard<std::mutex> guard(server_->lock);
            results = server_->pingResults;
            time = server_->testResultTime;
        }
        std::vector<std::string> row = {ClockText(time)};
        for (int32_t result : results) {
            row.push_back(PingResultText(result));
        }
        AppendResultRow(list_, row);
        return;
    }
    default:
        return;
    }
}

void CPingTestDlg::OnNetError(uint32_t code, const ServerRecordPtr& /*record*/) {
    platform::DebugTrace("CPingTestDlg::OnNetError\r\n");
    // A stop the device failed or left unanswered still ends the Close that waits for it.
    if (closePending_ && code == RequestErrorOf(REQ_TESTPING_STOP)) {
        EndDialog(IDCANCEL);
    }
}

void CPingTestDlg::OnServerState(int state) {
    if (destroyed_ || EndWaitingClose(this, state, closePending_, &CPingTestDlg::EndDialog)) {
        return;
    }
    if (state == WP_CA_DISCONNECTED) {
        const bool wasRunning = running_;
        if (wasRunning) {
            running_ = false;
            server_->requestCode = REQ_NONE;
            SetControlsIdle(true);
        }
        start_->setEnabled(false);
        ShowServerDisconnected(this, wasRunning);
    } else if (state == WP_CA_CONNECTED) {
        start_->setEnabled(true);
    }
}

// While a test runs every Close asks for the stop again. A stop still on its way to a
// connected device is seen through: its notice or its failure ends the dialog, and so does
// the session's end.
void CPingTestDlg::OnClose() {
    if (running_) {
        server_->requestCode = REQ_TESTPING_STOP;
    }
    if (server_->requestCode.load() == REQ_TESTPING_STOP &&
        server_->state.load() == StateConnected) {
        closePending_ = true;
        return;
    }
    EndDialog(IDCANCEL);
}

void CPingTestDlg::OnSaveToFile() {
    std::vector<PingResultRow> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        PingResultRow row;
        // Five is the number of columns created in OnInitDialog; the cell texts go into the report
        // as shown.
        for (int column = 0; column < 5; ++column) {
            row[static_cast<size_t>(column)] = item->text(column).toStdString();
        }
        rows.push_back(row);
    }
    std::array<uint32_t, 4> targets{};
    {
        // Targets and interval come from the record, not from the fields, which can be edited
        // again once the test has stopped.
        std::lock_guard<std::mutex> guard(server_->lock);
        targets = server_->pingTargets;
    }
    const std::string text = PingTestReportText(ReadTestReportHeader(*server_),
                                                server_->pingInterval.load(), targets, rows);
    SaveTestReport(this, QStringLiteral("Ping Test Result Files  (*.ptr);;All Files (*.*)"),
                   QStringLiteral("ptr"), text);
}
