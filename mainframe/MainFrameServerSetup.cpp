// "&Server Setup": the batch settings editor over every Connected server.
#include <QApplication>

#include "mainframe/MainFrame.h"
#include "maintenance/ServerSetupDlg.h"

void CMainFrame::OnServerSetup() {
    QWidget* parent = QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : this;
    CServerSetupDlg dialog(*this, parent);
    dialog.OnInitDialog(QStringLiteral("no"));
    dialog.exec();
}
