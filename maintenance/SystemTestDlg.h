// "System Test": the checks a device runs on itself (hardware, video out, audio out, serial
// loopback), asked for through the record's request code and answered by device events.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include "connection/ServerEvents.h"
#include "maintenance/TestDialogParts.h"
#include "uikit/ConsoleFrame.h"

class CSystemTestDlg : public CTestDialogBase {
    Q_OBJECT
  public:
    static constexpr int IDD = 213;
    static constexpr int IDC_SYSTEM_CHECK = 1047;
    static constexpr int IDC_VIDEO_OUT = 1048;
    static constexpr int IDC_AUDIO_OUT = 1049;
    static constexpr int IDC_SERIAL_LOOPBACK = 1050;
    static constexpr int IDC_COM_PORT = 1051;
    static constexpr int IDC_RESOLUTION_CHANGE = 1052;
    static constexpr int IDC_START = 1037;
    static constexpr int IDC_RESULT_LIST = 1067;
    static constexpr int kCheckTimerId = 1;
    static constexpr int kCheckTimeoutMs = 10000;

    explicit CSystemTestDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CSystemTestDlg() override;

    // INetNotifySink, on the user interface thread.
    void OnNetNotify(uint32_t code, const ServerRecordPtr& record) override;
    void OnNetError(uint32_t code, const ServerRecordPtr& record) override;

    void OnStart();
    void OnCancel();
    bool Running() const { return running_; }
    // How long the system check waits for its result (10 s unless a test shortens it).
    void SetCheckTimeout(int ms) { checkTimer_->setInterval(ms); }

  protected:
    void reject() override { OnCancel(); }

  private:
    void OnInitDialog() override;
    void OnDestroy();
    void OnTimer();
    void OnDlgServerState(int state);
    void EndDialog(int code);
    void SetIdle();
    void ShowRows(const std::vector<std::string>& rows);

    bool running_ = false;
    int runningChoice_ = 0; // the radio of the check that runs or ran last
    bool closePending_ = false;
    bool destroyed_ = false;
    QRadioButton* radios_[5] = {};
    QComboBox* comPort_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* close_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QTimer* checkTimer_ = nullptr;
};
