// CAddServerDlg: the form of one server's name, address, ports, login ID and password, in add
// mode for a new server and in modify mode for an existing one (name fixed). It writes the six
// fields into the record it was given; the caller adds the record to the frame.
#pragma once

#include <QDialog>

#include "provisioning/ServerForm.h"
#include "registry/ServerRecord.h"
#include "uikit/ConsoleFrame.h"

class QLineEdit;
class QPushButton;

class CAddServerDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;
    static constexpr int kModeModify = 0;
    static constexpr int kModeAdd = 1;

    // The name's uniqueness is checked against `servers`, and a modified record's fields are
    // written through it, so its name index follows a rename.
    explicit CAddServerDlg(ServerList& servers, QWidget* parent = nullptr);

    // The six texts, preset by the caller before the dialog runs (defaults of a new server).
    ServerFormTexts texts;

    // IDOK once the record holds the form's texts; IDCANCEL at once for a null record.
    int DoModal(const ServerRecordPtr& record, int mode);
    // Sets the dialog up for the record without running it (DoModal's first step).
    void OnInitDialog(const ServerRecordPtr& record, int mode);
    void OnOK();
    void OnCancel();

    QLineEdit* Box(int id) const;
    QPushButton* OkButton() const { return okButton_; }

  private:
    ServerList& servers_;
    ServerRecordPtr record_;
    int mode_ = kModeAdd;
    QPushButton* okButton_ = nullptr;
};

// "&Add Server": a new record through the dialog in add mode, `preset` texts offered (the
// defaults when null); on OK it joins the server list, the current group and every pane.
// Returns the record added, null for Cancel.
ServerRecordPtr AddServerThroughDialog(IConsoleFrame& frame, QWidget* parent,
                                       const ServerFormTexts* preset = nullptr);

// "&Modify Server Information": the dialog in modify mode over the record's fields; on OK the
// record's rows in every pane are rewritten, and a server whose address, base port, login ID
// or password changed while it had or sought a session is disconnected, so it reconnects with the
// new values. True when the record was changed.
bool ModifyServerThroughDialog(IConsoleFrame& frame, QWidget* parent,
                               const ServerRecordPtr& record);

// The texts a new server is offered: empty name and address, the defaults for the rest.
ServerFormTexts NewServerTexts();
