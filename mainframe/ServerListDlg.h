// The Servers pane, first page of the main window: state and identity of every server of the
// current group, with the check boxes that are the user's connect switches.
#pragma once

#include <QString>
#include <array>

#include "mainframe/ServerPane.h"

// The texts of a Servers-pane row. Columns: State, Name, IP/Domain Name, MAC Address, Model,
// Type, Firmware, Start Up Time.
struct ServerRowTexts {
    std::array<QString, 8> columns;
    bool connected = false;
};

// The row of a newly added server ("Trying Connection") or of an update ("Trying connection").
// Columns 3 to 7 are filled only for a Connected server.
ServerRowTexts MakeServerRowTexts(const ServerRecord& record, bool update);

class CServerListDlg : public ServerPane {
    Q_OBJECT
  public:
    static constexpr int kColumnCount = 8;

    explicit CServerListDlg(CMainFrame* frame, QWidget* parent = nullptr);

    std::vector<PaneMenuItem> ContextMenuItems(const ServerRecord& record) const override;

    // Column-click sort: a click on the sort column flips the direction, a click on another
    // column keeps it; the main window pauses the connection manager around the sort.
    void OnColumnClick(int column);

  protected:
    void WriteNewRow(QTreeWidgetItem* item, ServerRecord& record) override;
    void WriteUpdatedRow(QTreeWidgetItem* item, ServerRecord& record) override;
    void BeforeUserCheck(const ServerRecordPtr& record, bool checked) override;
    bool NeedsSelectedRow(int id) const override;

  private:
    bool sorting_ = false;
};
