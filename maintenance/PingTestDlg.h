// "Ping Test": the device pings up to four addresses at an interval and reports the times;
// the rows can be saved as a ping test report.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "connection/ServerEvents.h"
#include "maintenance/TestDialogParts.h"
#include "uikit/ConsoleFrame.h"

class CUpDownEdit;

class CPingTestDlg : public CTestDialogBase {
    Q_OBJECT
  public:
    static constexpr int IDD = 211;
    // The four fields use this id plus their index, so 1054 to 1056 are taken as well.
    static constexpr int IDC_IP1 = 1053; // to 1056
    static constexpr int IDC_INTERVAL = 1035;
    static constexpr int IDC_INTERVAL_SPIN = 1064;
    static constexpr int IDC_START = 1037;
    static constexpr int IDC_SAVE = 1057;
    static constexpr int IDC_RESULT_LIST = 1039;

    explicit CPingTestDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CPingTestDlg() override;

    void OnNetNotify(uint32_t code, const ServerRecordPtr& record) override;
    void OnNetError(uint32_t code, const ServerRecordPtr& record) override;

    void OnStartStop();
    void OnSaveToFile();
    void OnClose();
    bool Running() const { return running_; }

  protected:
    // Escape and the window's close button reach reject() in a QDialog; sent through OnClose they
    // stop a running test first.
    void reject() override { OnClose(); }

  private:
    void OnInitDialog() override;
    void OnDestroy();
    void OnServerState(int state);
    void EndDialog(int code);
    void SetControlsIdle(bool idle);
    void ShowTargets();

    // True from the click on Start, before the device has confirmed anything.
    bool running_ = false;
    // Close was pressed during a test; the stop notice ends the dialog.
    bool closePending_ = false;
    // Makes OnDestroy run once and drops notices that still arrive afterwards.
    bool destroyed_ = false;
    // Index 0 is the field labelled IP 1.
    QLineEdit* targets_[4] = {};
    CUpDownEdit* interval_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* save_ = nullptr;
    QTreeWidget* list_ = nullptr;
};
