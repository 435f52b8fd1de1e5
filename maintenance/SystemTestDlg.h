// "System Test": the checks a device runs on itself (hardware, video out, audio out, serial
// loopback), asked for through the record's request code and answered by device events.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include "connection/ServerEvents.h"
#include "uikit/ConsoleFrame.h"

class CSystemTestDlg : public QDialog, public INetNotifySink {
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
    static constexpr int IDCANCEL = 2;
    static constexpr int kCheckTimerId = 1;
    static constexpr int kCheckTimeoutMs = 10000;

    explicit CSystemTestDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CSystemTestDlg() override;

    // Opens the dialog for `server` and registers it with the main window; false (nothing
    // shown) without a server. DoModal also runs it: 2 at once without a server.
    bool Open(const ServerRecordPtr& server);
    int DoModal(const ServerRecordPtr& server);

    // INetNotifySink, on the user interface thread.
    ServerRecordPtr GetServer() override { return server_; }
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
    void OnInitDialog();
    void OnDestroy();
    void OnTimer();
    void OnDlgServerState(int state);
    void EndDialog(int code);
    void SetIdle();
    void ShowRows(const std::vector<std::string>& rows);

    IConsoleFrame& frame_;
    ServerRecordPtr server_;
    bool running_ = false;
    bool closePending_ = false;
    bool destroyed_ = false;
    QRadioButton* radios_[5] = {};
    QComboBox* comPort_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* close_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QTimer* checkTimer_ = nullptr;
};
