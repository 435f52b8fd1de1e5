// "PTZ Firmware": every server of the list, with the firmware version of its pan-tilt-zoom
// unit as each connected server answers; the rows are filled once when the dialog opens.
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <memory>

#include "maintenance/PtzFirmwareQueries.h"
#include "registry/ServerRecord.h"

class IConsoleFrame;

class CPtzFirmwareDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 254;
    static constexpr int IDC_PTZ_LIST = 1276;
    enum Column { ColBlank, ColState, ColName, ColIp, ColMac, ColModel, ColPtzFirmware, ColCount };

    explicit CPtzFirmwareDlg(IConsoleFrame& frame, QWidget* parent = nullptr,
                             int queryTimeoutSeconds = kPtzQueryTimeoutSeconds);
    ~CPtzFirmwareDlg() override;

    // One row per server of the list; the number of Connected ones.
    int FillRows();
    void StartQueries();
    int AddServerRow(const ServerRecordPtr& record);
    int FindServerRow(const ServerRecordPtr& record) const;
    void OnColumnClick(int column);
    // Lets the questions go (their late answers are dropped) and ends the dialog at once.
    void OnClose();

    QTreeWidget* List() const { return list_; }
    int QueryCount() const { return queries_ ? queries_->Count() : 0; }
    void GetSortState(int& column, int& direction) const;

  protected:
    void reject() override { OnClose(); }

  private:
    void OnInitDialog();
    // An answer, on the user interface thread: placed in the row of its record, wherever the
    // row is now.
    void OnQueryAnswer(const ServerRecordPtr& record, const QString& text);

    IConsoleFrame& frame_;
    int sortColumn_ = -1;
    int sortDirection_ = 1;
    QTreeWidget* list_ = nullptr;
    std::unique_ptr<PtzFirmwareQueries> queries_;
};
