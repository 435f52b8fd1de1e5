// "Change Mac Address": gives a connected device a new MAC address through its HTTP interface,
// then has the connection manager reboot it so the address takes effect. The user changes the
// first four bytes; the last two are kept from the current address. The request runs on a
// worker thread; the dialog stays responsive, tells how every request ended, and joins the
// worker before it goes (an outcome still on its way is told then).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "connection/DeviceHttp.h"
#include "uikit/ConsoleFrame.h"

constexpr int IDD_CHANGE_MAC = 252;
constexpr int IDC_CURRENT_MAC = 1264;
constexpr int IDC_MAC_SERVER_LIST = 1265;
constexpr int IDC_NEW_MAC_FIRST = 1266; // 1266 to 1271, one byte each
constexpr int IDC_MAC_CHANGE = 1;
constexpr int IDC_MAC_CLOSE = 2;

// What a row keeps of its server for the request.
struct MacServerItem {
    std::string httpPort;
    std::string loginId;
    std::string password;
};

class CChangeMacDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CChangeMacDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CChangeMacDlg() override;

    // The Servers pane's rows and its selected server, handed over before the dialog shows.
    void SetSource(std::vector<ServerRecordPtr> paneRows, ServerRecordPtr selected);

    void OnListClick();
    void OnMacEditChange(int index);
    void OnColumnClick(int column);
    // Checks the new address and starts the request; the result arrives on this thread.
    void OnChange();
    void OnCloseCmd();

    // Whether a request is running.
    bool Busy() const { return worker_.joinable() && !finished_; }
    // Whether a request has ended and its outcome is still to be told.
    bool OutcomeWaiting() {
        std::lock_guard<std::mutex> guard(outcomeMutex_);
        return outcome_.has_value();
    }
    QTreeWidget* List() const { return list_; }
    QLineEdit* CurrentMac() const { return currentMac_; }
    QLineEdit* MacEdit(int index) const { return macEdits_[static_cast<size_t>(index)]; }
    QPushButton* ChangeButton() const { return change_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

  private:
    void OnInitDialog();
    void FillServerList();
    void SetMacEdits(const QString& mac);
    // How a request ended, from the worker until it is told.
    struct Outcome {
        DeviceHttpResult result = DeviceHttpResult::Cancelled;
        QString ip;
        QString before;
        QString after;
        int replySeconds = 0;
    };
    // Tells the outcome waiting, if any: the message, and for an accepted change the reboot.
    void OnRequestDone();
    void StopWorker();

    IConsoleFrame& frame_;
    QString caption_;
    std::vector<ServerRecordPtr> paneRows_;
    ServerRecordPtr selected_;
    int sortColumn_ = -1;
    int sortDirection_ = 1;
    bool initialised_ = false;

    QTreeWidget* list_ = nullptr;
    QLineEdit* currentMac_ = nullptr;
    std::array<QLineEdit*, 6> macEdits_{};
    QPushButton* change_ = nullptr;

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool finished_ = true;
    std::mutex outcomeMutex_;
    std::optional<Outcome> outcome_;
};
