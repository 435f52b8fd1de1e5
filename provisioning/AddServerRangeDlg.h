// CAddServerRangeDlg: many servers without discovery. The user describes an IPv4 range in which
// one octet runs from a first to a last value, a naming rule, the ports and login data;
// "Generate" proposes one row per address and "Add" makes a server of every checked row.
#pragma once

#include <QDialog>
#include <QTimer>

#include "registry/ServerRecord.h"
#include "uikit/ConsoleFrame.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

class CAddServerRangeDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    CAddServerRangeDlg(IConsoleFrame& frame, QWidget* parent = nullptr);

    // IDOK once the checked rows have been added; IDCANCEL at once for a null template record.
    int DoModal(const ServerRecordPtr& templateRecord, int mode);
    void OnInitDialog(int mode);
    // Octet box j (0 to 3) was clicked into `checked`.
    void OnOctetCheck(int octet, bool checked);
    void OnNameByLastNumber();
    void OnNameByFullIp();
    void OnGenerate();
    void OnSelectAll();
    void OnClearList();
    void OnColumnClick(int column);
    void OnTimer();
    void OnAdd();
    void OnCancel();

    QLineEdit* FromBox(int octet) const { return fromBoxes_[octet]; }
    QLineEdit* ToBox(int octet) const { return toBoxes_[octet]; }
    QCheckBox* OctetBox(int octet) const { return octetBoxes_[octet]; }
    QTreeWidget* List() const { return list_; }
    // The password a generated row keeps for "Add".
    static QString RowPassword(int row, const QTreeWidget* list);

    // Ends the dialog and its timer, however it closes.
    void done(int result) override;

  private:
    IConsoleFrame& frame_;
    QLineEdit* fromBoxes_[4] = {};
    QLineEdit* toBoxes_[4] = {};
    QCheckBox* octetBoxes_[4] = {};
    QCheckBox* lastNumberBox_ = nullptr;
    QCheckBox* fullIpBox_ = nullptr;
    QLineEdit* prefixBox_ = nullptr;
    QLineEdit* fieldBoxes_[4] = {};
    QComboBox* groupCombo_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QTimer sortTimer_; // timer 1
    int sortColumn_ = 0;
    int sortDirection_ = 0;
};
