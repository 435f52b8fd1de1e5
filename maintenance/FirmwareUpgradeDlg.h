// "Firmware Upgrade": choose a .upq file, tick the connected servers, confirm each one and
// follow the transfers that the connection manager's firmware worker carries out. The main
// window keeps the manager in upgrade mode while the dialog runs; the dialog follows device
// events through the frame while it is open.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/FirmwareImage.h"
#include "registry/ServerRecord.h"

class IConsoleFrame;

class CFirmwareUpgradeDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDD = 210;
    static constexpr int IDC_SERVER_LIST = 1019;
    static constexpr int IDC_FILE_PATH = 1022;
    static constexpr int IDC_BROWSE = 1023;
    static constexpr int IDC_UPGRADE = 1024;
    static constexpr int IDC_WARNING = 1075;
    static constexpr int IDCLOSE_BUTTON = 2;
    static constexpr int kProgressTimerId = 1;
    enum Column { ColSel, ColState, ColName, ColType, ColVersion, ColProgress, ColCount };

    // `selection`: "no" for every Connected server, else the address of the one to upgrade.
    CFirmwareUpgradeDlg(IConsoleFrame& frame, const QString& selection, QWidget* parent = nullptr);
    ~CFirmwareUpgradeDlg() override;

    int DoModal() { return exec(); }

    // Rewrites the record's row; 1 when it has one, 0 otherwise.
    int UpdateServerRow(const ServerRecordPtr& record);
    int AddServerRow(const ServerRecordPtr& record);
    int FindServerRow(const ServerRecordPtr& record) const;

    void OnBrowse();
    void OnUpgrade();
    // Ends every transfer still being sent, waits (without blocking) until their senders have
    // stopped, then lets the servers go and ends the dialog with 2.
    void OnClose();

    QTreeWidget* List() const { return list_; }
    const FirmwareImage* Image() const { return image_.get(); }
    // Whether Close was given and the dialog waits for senders to stop.
    bool Closing() const { return closing_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void OnInitDialog();
    void OnTimer();
    void OnStopTimer();
    void OnDestroy();
    void ReleaseServers();
    std::vector<ServerRecordPtr> RowRecords() const;
    ServerRecordPtr RowRecord(int row) const;
    void WriteRow(QTreeWidgetItem* item, const ServerRecordPtr& record);
    void SetBusy(bool busy);

    IConsoleFrame& frame_;
    QString caption_;
    QString selection_;
    std::unique_ptr<FirmwareImage> image_;
    std::string newVersion_;
    QTreeWidget* list_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QPushButton* upgradeButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QTimer* stopTimer_ = nullptr;
    QElapsedTimer stopClock_;
    bool closing_ = false;
    bool destroyed_ = false;
};
