// "Disk Manage": the identity of one connected server and the state of its recording disk,
// read about once a second while the dialog is open, and the disk format. The dialog never
// calls the device: it sets request flags that the poll worker carries out.
#pragma once

#include <QDialog>
#include <QTimer>

#include "uikit/ConsoleFrame.h"

class QLabel;
class QPushButton;

class CDiskManageDlg : public QDialog, public INetNotifySink {
    Q_OBJECT
  public:
    static constexpr int IDC_TYPE = 1028;
    static constexpr int IDC_MODEL = 1027;
    static constexpr int IDC_DISK_FORMAT = 1079;
    static constexpr int IDC_SYSTEM_ID = 1080;
    static constexpr int IDC_FIRMWARE = 1082;
    static constexpr int IDC_DISK_STATUS = 1083;
    static constexpr int IDC_DISK_SIZE = 1084;
    static constexpr int IDC_FREE_SPACE = 1085;
    static constexpr int IDC_CLOSE = 1086;
    static constexpr int IDC_ADDRESS = 1087;
    static constexpr int kTimerId = 1;

    CDiskManageDlg(IConsoleFrame& frame, const ServerRecordPtr& record, QWidget* parent = nullptr);
    ~CDiskManageDlg() override;

    // Runs modally: 1086 for Close, 0 for the window's close.
    int DoModal();
    // What DoModal does before it runs: the identity, the first read and the timer.
    void Open();
    // The refresh period of the disk reads (tests shorten it); 1000 ms by default.
    void SetRefreshInterval(int ms) { timer_.setInterval(ms); }

    // INetNotifySink: events of every server, errors of this one.
    ServerRecordPtr GetServer() override { return record_; }
    void OnNetNotify(uint32_t code, const ServerRecordPtr& record) override;
    void OnNetError(uint32_t code, const ServerRecordPtr& record) override;

    void OnServerState(int state);
    void OnTimer();
    void OnDiskFormat();
    void OnCloseButton();
    void OnClose();
    void reject() override { OnClose(); }
    void done(int code) override;

  private:
    void OnInitDialog();
    void OnDestroy();
    void ShowDisk();
    void AskDiskInfo();
    bool ConfirmClose();

    IConsoleFrame& frame_;
    ServerRecordPtr record_;
    const QString caption_ = QStringLiteral("Velmoor");
    QTimer timer_;
    bool open_ = false;
    QLabel* address_;
    QLabel* systemId_;
    QLabel* model_;
    QLabel* type_;
    QLabel* firmware_;
    QLabel* status_;
    QLabel* size_;
    QLabel* free_;
    QPushButton* format_;
};
