// The system test dialog: one device check at a time, its result rows from device events.
#include "maintenance/SystemTestDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "maintenance/TestDialogParts.h"
#include "maintenance/TestTexts.h"
#include "platform/DebugTrace.h"

namespace {

// The radios in template order; the first four ask the device for a check.
const struct {
    // Becomes the button's object name, so a radio can be found by its control number.
    int id;
    const char* text;
} kRadios[] = {
    {CSystemTestDlg::IDC_SYSTEM_CHECK, "System Check"},
    {CSystemTestDlg::IDC_VIDEO_OUT, "Video Out Check / Display Color Bar"},
    {CSystemTestDlg::IDC_AUDIO_OUT, "Audio Out Check / Play Audio Clip"},
    {CSystemTestDlg::IDC_SERIAL_LOOPBACK, "Serial Loopback Test"},
    {CSystemTestDlg::IDC_RESOLUTION_CHANGE, "Resolution Change Routin"},
};
// Each value is at once an index into kRadios and radios_ and a row of the radio grid, so the
// three must keep one order. Inserting a check in the middle means changing the table, this enum
// and the array sizes of 5 together.
enum Choice { kSystemCheck, kVideoOut, kAudioOut, kSerial, kResolution };

// Gives the trace name of a test event, or null for other codes. OnNetNotify traces only named
// codes, so connects and disconnects pass without a line.
const char* EventName(uint32_t code) {
    switch (code) {
    case WP_CA_TESTHW_RESULT:
        return "WP_CA_TESTHW_RESULT";
    case WP_CA_TESTVIDEOOUT_START:
        return "WP_CA_TESTVIDEOOUT_START";
    case WP_CA_TESTVIDEOOUT_STOP:
        return "WP_CA_TESTVIDEOOUT_STOP";
    case WP_CA_TESTVIDEOOUT_RESULT:
        return "WP_CA_TESTVIDEOOUT_RESULT";
    case WP_CA_TESTAUDIOOUT_START:
        return "WP_CA_TESTAUDIOOUT_START";
    case WP_CA_TESTAUDIOOUT_STOP:
        return "WP_CA_TESTAUDIOOUT_STOP";
    case WP_CA_TESTAUDIOOUT_RESULT:
        return "WP_CA_TESTAUDIOOUT_RESULT";
    case WP_CA_TESTSERIAL_START:
        return "WP_CA_TESTSERIAL_START";
    case WP_CA_TESTSERIAL_STOP:
        return "WP_CA_TESTSERIAL_STOP";
    case WP_CA_TESTSERIAL_RESULT:
        return "WP_CA_TESTSERIAL_RESULT";
    default:
        return nullptr;
    }
}

// Takes the array by reference with its size, so passing an array of another length does not
// compile. The result is the Choice value of the checked radio.
int CheckedChoice(QRadioButton* const (&radios)[5]) {
    for (int i = 0; i < 5; ++i) {
        if (radios[i]->isChecked()) {
            return i;
        }
    }
    // The resolution choice is the fallback because OnStart and its stop branch set no request
    // code for it.
    return kResolution;
}

// The request that stops a running check; none for the system check, whose result ends it,
// and for the choice without a device request.
int32_t StopRequestOf(int choice) {
    switch (choice) {
    case kVideoOut:
        return REQ_TESTVIDEOOUT_STOP;
    case kAudioOut:
        return REQ_TESTAUDIOOUT_STOP;
    case kSerial:
        return REQ_TESTSERIAL_STOP; // the port of the start stays
    default:
        return REQ_NONE;
    }
}

} // namespace

CSystemTestDlg::CSystemTestDlg(IConsoleFrame& frame, QWidget* parent)
    : CTestDialogBase(frame, IDD, QStringLiteral("System Test"), parent) {
    checkTimer_ = new QTimer(this);
    checkTimer_->setObjectName(QString::number(kCheckTimerId));
    // One timeout per check: OnStart arms the timer again for the next one.
    checkTimer_->setSingleShot(true);
    checkTimer_->setInterval(kCheckTimeoutMs);
    connect(checkTimer_, &QTimer::timeout, this, &CSystemTestDlg::OnTimer);
}

CSystemTestDlg::~CSystemTestDlg() {
    // Covers a dialog destroyed without passing through EndDialog; after EndDialog the destroyed_
    // flag makes this call do nothing.
    OnDestroy();
}

// Needs server_ already set, as Open() does before calling it. Registration comes last because
// from then on events may arrive, and their handlers use list_, start_ and the other controls
// built here.
void CSystemTestDlg::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CreateIdentityBlock(*server_, this));

    auto* tests = new QGroupBox(this);
    auto* grid = new QGridLayout(tests);
    for (int i = 0; i < 5; ++i) {
        radios_[i] = new QRadioButton(QString::fromUtf8(kRadios[i].text), tests);
        radios_[i]->setObjectName(QString::number(kRadios[i].id));
        grid->addWidget(radios_[i], i, 0);
    }
    auto* port = new QHBoxLayout;
    port->addWidget(new QLabel(QStringLiteral("Port :"), tests));
    comPort_ = new QComboBox(tests);
    comPort_->setObjectName(QString::number(IDC_COM_PORT));
    comPort_->addItems({QStringLiteral("COM1(RS-232)"), QStringLiteral("COM2(RS-422/RS-485)")});
    comPort_->setCurrentIndex(0);
    port->addWidget(comPort_);
    port->addStretch(1);
    // Puts the port box in row 3, column 1, beside the serial radio, whose index is also its grid
    // row.
    grid->addLayout(port, kSerial, 1);
    grid->setColumnStretch(1, 1);
    // With one radio checked from the start, CheckedChoice finds a real selection on the first
    // click of Start.
    radios_[kSystemCheck]->setChecked(true);
    layout->addWidget(tests);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    start_ = CreateButton(IDC_START, QStringLiteral("Start"), this);
    connect(start_, &QPushButton::clicked, this, &CSystemTestDlg::OnStart);
    buttons->addWidget(start_);
    layout->addLayout(buttons);

    list_ = CreateResultList(IDC_RESULT_LIST, {{QStringLiteral("result"), 295}}, false, this);
    // CreateResultList turns stretching off; turned on again here, the single column fills the
    // list instead of staying 295 wide.
    list_->header()->setStretchLastSection(true);
    layout->addWidget(list_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_ = CreateButton(IDCANCEL, QStringLiteral("Close"), this);
    connect(close_, &QPushButton::clicked, this, &CSystemTestDlg::OnCancel);
    bottom->addWidget(close_);
    layout->addLayout(bottom);
    resize(360, 420);

    // The poll worker carries out this server's requests, not its status poll, meanwhile.
    RegisterTestDialog(frame_, this, *server_, REQ_NONE);
}

// Runs its body once, whichever of EndDialog and the destructor comes first. Without a server the
// dialog was never registered, so there is nothing to undo.
void CSystemTestDlg::OnDestroy() {
    if (destroyed_ || !server_) {
        return;
    }
    destroyed_ = true;
    checkTimer_->stop();
    UnregisterTestDialog(frame_, *server_);
}

// Unregisters before done(), so the frame no longer holds this dialog as its sink when a modal
// loop returns to the caller.
void CSystemTestDlg::EndDialog(int code) {
    OnDestroy();
    done(code);
}

// Resets the controls and running_ only. The timer, the request code and closePending_ are left to
// the caller, and Start is enabled even without a session, so the disconnect path has to disable
// it again afterwards.
void CSystemTestDlg::SetIdle() {
    running_ = false;
    start_->setText(QStringLiteral("Start"));
    start_->setEnabled(true);
    close_->setEnabled(true);
    for (QRadioButton* radio : radios_) {
        radio->setEnabled(true);
    }
    comPort_->setEnabled(true);
}

void CSystemTestDlg::OnStart() {
    if (!running_) {
        running_ = true;
        runningChoice_ = CheckedChoice(radios_);
        // No other choice while a check runs: Stop and Close stop the one that runs.
        for (QRadioButton* radio : radios_) {
            radio->setEnabled(false);
        }
        comPort_->setEnabled(false);
        close_->setEnabled(false);
        if (runningChoice_ == kSystemCheck) {
            server_->requestCode = REQ_TESTHW;
            checkTimer_->start();
            start_->setEnabled(false);
            return;
        }
        if (runningChoice_ == kVideoOut) {
            server_->requestCode = REQ_TESTVIDEOOUT_START;
        } else if (runningChoice_ == kAudioOut) {
            server_->requestCode = REQ_TESTAUDIOOUT_START;
        } else if (runningChoice_ == kSerial) {
            server_->serialTestPort = comPort_->currentIndex();
            server_->requestCode = REQ_TESTSERIAL_START;
        }
        start_->setText(QStringLiteral("Stop"));
        return;
    }
    if (const int32_t stop = StopRequestOf(runningChoice_); stop != REQ_NONE) {
        server_->requestCode = stop;
    }
    SetIdle();
}

void CSystemTestDlg::ShowRows(const std::vector<std::string>& rows) {
    list_->clear();
    for (const std::string& row : rows) {
        AppendResultRow(list_, {row});
    }
}

// Handles events for this dialog's own record only. In the switch, `return` ends the handling,
// while `break` leads to the pending-close check at the end, so a new case must choose between
// them on purpose.
void CSystemTestDlg::OnNetNotify(uint32_t code, const ServerRecordPtr& record) {
    if (record != server_ || destroyed_) {
        return;
    }
    if (const char* name = EventName(code)) {
        platform::DebugTrace("CSystemTestDlg::OnNetNotify(%s)\r\n", name);
    }
    // Connection changes are queued rather than handled here, because their handler may open a
    // message box, which should not run inside the delivery of an event.
    if (QueueServerState(this, code, &CSystemTestDlg::OnDlgServerState)) {
        return;
    }
    switch (code) {
    case WP_CA_TESTHW_RESULT: {
        // A copy taken under the record's lock: a newer result may replace the text at once.
        std::string text;
        {
            // The inner scope releases the lock before the rows are built and before EndDialog can
            // run.
            std::lock_guard<std::mutex> guard(server_->lock);
            text = server_->hwTestResult;
        }
        ShowRows(HwTestResultRows(text));
        // An active timer means the check is still being waited for. After a timeout the controls
        // are already idle, or belong to a newer test such as video out, and a late result must
        // not reset them.
        if (checkTimer_->isActive()) {
            checkTimer_->stop();
            SetIdle();
        }
        // Escape pressed during the check was held back by OnCancel and takes effect now that the
        // result is in.
        if (closePending_) {
            EndDialog(0);
        }
        return;
    }
    case WP_CA_TESTVIDEOOUT_START:
        ShowRows(
            {"Video Out Test Started", "Please check if color bar comes from video output port"});
        return;
    case WP_CA_TESTVIDEOOUT_STOP:
        ShowRows({"Video Out Test Stopped"});
        break;
    case WP_CA_TESTAUDIOOUT_START:
        ShowRows({"Audio Out Test Started", "Please check if audio comes from audio output port"});
        return;
    case WP_CA_TESTAUDIOOUT_STOP:
        ShowRows({"Audio Out Test Stopped"});
        break;
    // Writes no row, so the byte counts of the last serial result stay visible.
    case WP_CA_TESTSERIAL_STOP:
        break;
    case WP_CA_TESTSERIAL_RESULT: {
        int32_t result[2] = {};
        {
            std::lock_guard<std::mutex> guard(server_->lock);
            result[0] = server_->serialTestResult[0];
            result[1] = server_->serialTestResult[1];
        }
        ShowRows(SerialTestResultRows(result[0], result[1]));
        return;
    }
    default:
        return;
    }
    // A stop notice ends the dialog that waits to close.
    if (closePending_) {
        EndDialog(0);
    }
}

void CSystemTestDlg::OnNetError(uint32_t code, const ServerRecordPtr& /*record*/) {
    platform::DebugTrace("CSystemTestDlg::OnNetError\r\n");
    // A stop the device failed or left unanswered still ends the Close that waits for it.
    const int32_t stop = StopRequestOf(runningChoice_);
    if (closePending_ && stop != REQ_NONE && code == RequestErrorOf(stop)) {
        EndDialog(IDCANCEL);
    }
}

void CSystemTestDlg::OnDlgServerState(int state) {
    if (destroyed_ || EndWaitingClose(this, state, closePending_, &CSystemTestDlg::EndDialog)) {
        return;
    }
    if (state == WP_CA_DISCONNECTED) {
        const bool wasRunning = running_;
        checkTimer_->stop(); // the check is over with the session
        if (wasRunning) {
            server_->requestCode = REQ_NONE;
            SetIdle();
        }
        start_->setEnabled(false);
        ShowServerDisconnected(this, wasRunning);
    } else if (state == WP_CA_CONNECTED) {
        start_->setEnabled(true);
    }
}

void CSystemTestDlg::OnTimer() {
    SetIdle(); // no answer to the check: idle again; a late result still fills the list
    if (closePending_) {
        EndDialog(0);
    }
}

// A Close while a check runs stops it first: the stop's notice or failure (or the system
// check's result or time-out) ends the dialog, and so does the session's end; a stop still on
// its way is seen through the same way.
void CSystemTestDlg::OnCancel() {
    if (running_) {
        const int32_t stop = StopRequestOf(runningChoice_);
        if (stop != REQ_NONE) {
            server_->requestCode = stop;
        } else if (runningChoice_ != kSystemCheck) {
            EndDialog(IDCANCEL); // nothing runs on the device
            return;
        }
        closePending_ = true;
        return;
    }
    const int32_t pending = server_->requestCode.load();
    if (pending != REQ_NONE && pending == StopRequestOf(runningChoice_) &&
        server_->state.load() == StateConnected) {
        closePending_ = true;
        return;
    }
    EndDialog(IDCANCEL);
}
