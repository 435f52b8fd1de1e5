// "Log": the log one connected device keeps, one line per row, saved as a text file with the
// server's identity. The poll worker fetches the log; the dialog lists it from the record when
// the main window passes it the next device event.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "uikit/ConsoleFrame.h"

class QPushButton;
class QTreeWidget;

class CLogDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDC_SAVE = 1057;
    static constexpr int IDC_LOG_LIST = 1063;

    explicit CLogDlg(IConsoleFrame& frame, QWidget* parent = nullptr);
    ~CLogDlg() override;

    // Runs the dialog modally for the record: 2 at once for none, else 1 (OK) or 2 (closed).
    int DoModal(const ServerRecordPtr& record);
    // What DoModal does before it runs the dialog: asks for one fetch and follows the events.
    void Open(const ServerRecordPtr& record);
    // For every device event while open: lists the record's log when one is waiting.
    void AddLogText(const ServerRecordPtr& record);

    QTreeWidget* List() const { return list_; }

    void OnSave();
    void OnOK() { done(1); }
    void OnCancel() { done(2); }
    void done(int code) override;
    void reject() override { OnCancel(); }

  private:
    void OnInitDialog();
    void OnDestroy();

    IConsoleFrame& frame_;
    const QString caption_ = QStringLiteral("Velmoor");
    ServerRecordPtr record_;
    bool open_ = false;
    QTreeWidget* list_;
    std::vector<std::string> lines_; // the rows as the device sent them, for the file
};
