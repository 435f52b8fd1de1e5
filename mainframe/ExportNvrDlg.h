// "Export to Kelvarn": the servers the user ticks go into the server-list file of the maker's
// network video recorder program, with their login data.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QTreeWidget>
#include <vector>

#include "registry/ServerList.h"

constexpr int IDD_EXPORT_NVR = 248;
constexpr int IDC_NVR_SERVER_LIST = 1240;
constexpr int IDC_NVR_SELECT_ALL = 1243;
constexpr int IDC_NVR_SAVE = 1057;
constexpr int IDC_NVR_CLOSE = 2;

class CExportNvrDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = 5;
    static constexpr int kResortTimerId = 2;

    explicit CExportNvrDlg(const ServerList& servers, QWidget* parent = nullptr);

    // Appends the record's row, unticked, and re-sorts by the current column. Returns 1.
    int AddServerRow(const ServerRecordPtr& record);

    void OnSelectAll();
    void OnColumnClick(int column);
    void OnTimer(int timerId);
    // Asks for the file and writes the ticked rows' servers to it, in list order.
    void OnSave();
    void OnClose();

    // The records of the ticked rows, in list order.
    std::vector<ServerRecordPtr> TickedRecords() const;
    // The folder the save dialog starts in.
    static QString StartFolder();

    QTreeWidget* List() const { return list_; }
    QCheckBox* SelectAllBox() const { return selectAll_; }

  private:
    void OnInitDialog(const ServerList& servers);

    QString caption_;
    QTreeWidget* list_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    int sortColumn_ = -1;
    int sortDirection_ = 1;
    QTimer* resortTimer_ = nullptr;
};
