// "Network Test": UDP throughput and loss between the PC and one server in either direction,
// one row per interval; the device does its half on request, the PC's half runs here.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "connection/NetworkTest.h"
#include "connection/ServerEvents.h"
#include "maintenance/TestDialogParts.h"
#include "maintenance/TestTexts.h"
#include "uikit/ConsoleFrame.h"

class CUpDownEdit;

class CNetworkTestDlg : public CTestDialogBase {
    Q_OBJECT
  public:
    static constexpr int IDD = 212;
    static constexpr int IDC_PC_TO_DEVICE = 1043;
    static constexpr int IDC_DEVICE_TO_PC = 1044;
    static constexpr int IDC_PROTOCOL = 1045;
    static constexpr int IDC_INTERVAL = 1072;
    static constexpr int IDC_INTERVAL_SPIN = 1073;
    static constexpr int IDC_BITRATE = 1041;
    static constexpr int IDC_BITRATE_SPIN = 1042;
    static constexpr int IDC_SET_BITRATE = 1065;
    static constexpr int IDC_START = 1037;
    static constexpr int IDC_RESULT_LIST = 1046;
    static constexpr int IDC_SAVE = 1057;

    explicit CNetworkTestDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CNetworkTestDlg() override; // stops and joins the PC's worker first

    void OnNetNotify(uint32_t code, const ServerRecordPtr& record) override;
    void OnNetError(uint32_t code, const ServerRecordPtr& record) override;

    void OnStartStop();
    void OnSetBitrate();
    void OnSaveToFile();
    void OnCancel();
    bool Running() const { return running_; }
    // The PC's worker (sender or receiver) runs.
    bool WorkerRunning() const { return link_.WorkerRunning(); }
    uint64_t DatagramsSent() const { return link_.DatagramsSent(); }

  protected:
    void reject() override { OnCancel(); }

  private:
    void OnInitDialog() override;
    void OnDestroy();
    void OnServerState(int state);
    void StartTest(bool sender);
    void StopTest();
    void StatisticsStep(int32_t received, int32_t lost, const LocalDateTime& time);
    void EndDialog(int code);
    void SetControlsIdle(bool idle);
    // The typed bit rate when it is within 8 to 4000; otherwise says so.
    bool CheckBitrate(int* bitrate);

    bool running_ = false;
    bool closing_ = false;
    bool destroyed_ = false;
    bool pcToDevice_ = true; // the direction of the test started last
    QRadioButton* pcToDeviceRadio_ = nullptr;
    QRadioButton* deviceToPcRadio_ = nullptr;
    QComboBox* protocol_ = nullptr;
    CUpDownEdit* interval_ = nullptr;
    CUpDownEdit* bitrate_ = nullptr;
    QPushButton* setBitrate_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* save_ = nullptr;
    QTreeWidget* list_ = nullptr;
    NetworkTestStatistics statistics_;
    nettest::NetworkTestLink link_;
};
