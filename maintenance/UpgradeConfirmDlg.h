// "Upgrade Confirmation": asks about each server to be upgraded in turn, showing its installed
// version and the new one; "Yes To All" and "Not To All" decide every server that has the
// installed version shown.
#pragma once

#include <QDialog>
#include <QLabel>
#include <string>
#include <vector>

#include "registry/ServerRecord.h"

class CUpgradeConfirmDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 215;
    static constexpr int IDC_NEW_VERSION = 1069;
    static constexpr int IDC_QUESTION = 1070;
    static constexpr int IDC_YES = 1071;
    static constexpr int IDC_YES_TO_ALL = 1072;
    static constexpr int IDC_NO = 1073;
    static constexpr int IDC_NOT_TO_ALL = 1074;
    static constexpr int IDC_INSTALLED_VERSION = 1075;
    static constexpr int IDC_SERVER_NAME = 1076;
    static constexpr int kClosed = 2;

    explicit CUpgradeConfirmDlg(QWidget* parent = nullptr);

    // 1 added, 0 already listed (or null).
    int AddServer(const ServerRecordPtr& record);
    int GetCount() const { return static_cast<int>(entries_.size()); }
    // The entry's accepted flag; 0 when the record is not listed.
    int IsAccepted(const ServerRecordPtr& record) const;
    void SetNewVersion(const std::string& version) { newVersion_ = version; }

    // Runs the questions modally: the id of the button that ended them, kClosed when closed,
    // IDC_NOT_TO_ALL at once when no server was added.
    int DoModal();
    // Shows the first server's question; false when there is none. DoModal starts with it.
    bool Begin();

    void OnYes();
    void OnYesToAll();
    void OnNo();
    void OnNotToAll();

  protected:
    void reject() override; // the close box and Escape end it with kClosed

  private:
    struct Entry {
        ServerRecordPtr record;
        bool decided = false;
        bool accepted = false;
    };
    void OnInitDialog();
    void ShowCurrent();
    void DecideAllWithShownVersion(bool accepted);
    void NextUndecided(int button);

    std::vector<Entry> entries_;
    size_t current_ = 0;
    std::string serverName_;
    std::string installedVersion_;
    std::string newVersion_;
    QLabel* serverNameLabel_ = nullptr;
    QLabel* installedLabel_ = nullptr;
    QLabel* newVersionLabel_ = nullptr;
};
