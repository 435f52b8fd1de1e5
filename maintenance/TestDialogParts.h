// What the device test dialogs (and the disk dialog) build alike: the server's identity block
// and labelled values, result lists, buttons with their ids, registration with the main window,
// the reaction to the session's state and saving a report through the file seam.
#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <string>
#include <utility>
#include <vector>

#include "connection/ServerEvents.h"
#include "registry/ServerRecord.h"
#include "uikit/ConsoleFrame.h"

class QGridLayout;
class QLabel;
class QWidget;

// A device test dialog: its frame, its server and how it opens for that server.
class CTestDialogBase : public QDialog, public INetNotifySink {
  public:
    static constexpr int IDCANCEL = 2;

    // Opens the dialog for `server` and registers it with the main window; false (nothing
    // shown) without a server. DoModal also runs it: 2 at once without a server.
    bool Open(const ServerRecordPtr& server);
    int DoModal(const ServerRecordPtr& server);

    ServerRecordPtr GetServer() override { return server_; }

  protected:
    // The dialog's object name is its template id `idd`.
    CTestDialogBase(IConsoleFrame& frame, int idd, const QString& title, QWidget* parent);
    // Builds the controls for server_ and registers the dialog.
    virtual void OnInitDialog() = 0;

    IConsoleFrame& frame_;
    ServerRecordPtr server_;
};

// Adds `label` and beside it the selectable static `id` showing `text` as row `row` of `grid`;
// returns the static.
QLabel* AddValueRow(QGridLayout* grid, int row, const QString& label, int id, const QString& text,
                    QWidget* parent);
// The statics 1087, 1026 to 1029 beside "Address :", "System ID :", "Model :", "Type :" and
// "Firmware Version :", filled from the record.
QWidget* CreateIdentityBlock(const ServerRecord& record, QWidget* parent);

// A report-style list with full-row selection and the given columns (heading, width).
QTreeWidget* CreateResultList(int id, const std::vector<std::pair<QString, int>>& columns,
                              bool centred, QWidget* parent);
// Appends a row of texts, selects it and scrolls it into view.
void AppendResultRow(QTreeWidget* list, const std::vector<std::string>& texts);

QPushButton* CreateButton(int id, const QString& text, QWidget* parent);

// Marks the record as served by a test dialog with `requestCode` as its first request (set
// before the mark, so the poll worker never runs an older one) and registers `dialog` with
// the frame for the record's events.
void RegisterTestDialog(IConsoleFrame& frame, INetNotifySink* dialog, ServerRecord& server,
                        int32_t requestCode);
// Undoes RegisterTestDialog: the frame forgets the dialog, the record is polled again.
void UnregisterTestDialog(IConsoleFrame& frame, ServerRecord& server);

// For a connect or disconnect event, queues `onState(code)` on the dialog (handled after the
// event, on the user interface thread) and returns true; false for any other event.
template <typename Dialog>
bool QueueServerState(Dialog* dialog, uint32_t code, void (Dialog::*onState)(int)) {
    if (code != WP_CA_DISCONNECTED && code != WP_CA_CONNECTED) {
        return false;
    }
    const int state = static_cast<int>(code);
    QMetaObject::invokeMethod(
        dialog, [dialog, onState, state] { (dialog->*onState)(state); }, Qt::QueuedConnection);
    return true;
}

// For the session state queued above: at the session's end no notice or failure of the
// device's stop can come any more, so a Close that waits for one ends the dialog there, as a
// failed stop does. True when it did.
template <typename Dialog>
bool EndWaitingClose(Dialog* dialog, int state, bool closePending, void (Dialog::*endDialog)(int)) {
    if (state != WP_CA_DISCONNECTED || !closePending) {
        return false;
    }
    (dialog->*endDialog)(CTestDialogBase::IDCANCEL);
    return true;
}

// "Server Disconnected." or, when a test was running, "Server Disconnected. Test Stopped."
void ShowServerDisconnected(QWidget* parent, bool testStopped);

// Asks for a file (save dialog, overwrite confirmed) and writes `text` as a report. Cancel
// writes nothing; a file that cannot be written shows "Fail to create file" with the reason.
void SaveTestReport(QWidget* parent, const QString& filter, const QString& extension,
                    const std::string& text);
