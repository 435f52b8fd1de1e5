// CMainFrame: New, Open and Save as of the configuration file.
#include "mainframe/MainFrame.h"

#include <QFileInfo>

#include "mainframe/CommandIds.h"
#include "uikit/DialogSeams.h"
#include "mainframe/ServerPane.h"

// Switches the frame to another configuration or writes the current one out. New and Open empty
// the tree, groups and servers, point currentGroup_ at the root group and refresh the panes; in
// between, Open fills the stores from the chosen file. Save as leaves servers and groups alone and
// rebuilds just the tree under the new file name. connectionWanted_ is read last in New and Open,
// so the connect toggle meets the new configuration and not the old one.
void CMainFrame::OnFileNew() {
    configMode_ = ConfigUntitled;
    configPath_ = QStringLiteral("Untitled Config file.kdx");
    if (manager_.IsRunning() != 0) {
        manager_.Stop();
    }
    ClearTreeAndRows();
    groups_.DeleteAll();
    rootGroup_->ClearServerNames();
    servers_.DeleteAll();
    currentGroup_ = rootGroup_.get();
    InsertRootItem(configPath_);
    RefreshPanes();
    if (connectionWanted_) {
        OnConnectToggle();
    }
}

bool CMainFrame::OnFileOpen() {
    const QString path =
        seams::FileDialog(this, {false, QStringLiteral("Open"),
                                 QStringLiteral("Velmoor config files (*.kdx);;All Files (*.*)"),
                                 QStringLiteral("kdx")});
    // Cancelling returns before the manager is stopped or anything is cleared, so the current
    // configuration carries on.
    if (path.isEmpty()) {
        return false;
    }
    manager_.Stop();
    configPath_ = QFileInfo(path).absoluteFilePath();
    configMode_ = ConfigChosen;
    ClearTreeAndRows();
    groups_.DeleteAll();
    servers_.DeleteAll();
    // The old root group goes away here, so currentGroup_, a raw pointer, must be set again before
    // anything reads it.
    rootGroup_ = std::make_unique<Group>();
    currentGroup_ = rootGroup_.get();
    InsertRootItem(QFileInfo(path).fileName());
    ReadKdxFile(configPath_.toStdString(), KdxScope::ServersAndOptions, servers_, *rootGroup_,
                groups_, settings_);
    options_.ddnsServerAddress = QString::fromStdString(settings_.options.ddnsServerIp);
    ResetBrowserPath();
    AppendGroupItems();
    RefreshPanes();
    tabView_->setCurrentIndex(0);
    if (connectionWanted_) {
        PostCommand(ID_CONNECT_TOGGLE);
    }
    diskDialog_ = nullptr;
    return true;
}

void CMainFrame::OnFileSaveAs() {
    SaveConfigAs();
}

bool CMainFrame::SaveConfigAs() {
    const QString chosen = seams::FileDialog(this, {true, QStringLiteral("Save as"),
                                                    QStringLiteral("Save config file (*.kdx)"),
                                                    QStringLiteral("kdx")});
    if (chosen.isEmpty()) {
        return false;
    }
    const QFileInfo file(chosen);
    // The writer takes settings_, while these two values are kept in options_, so they are copied
    // across first. They stay in settings_ even when the write fails.
    settings_.options.ddnsServerIp = options_.ddnsServerAddress.toStdString();
    settings_.options.browserPath = options_.browserPath.toStdString();
    std::string error;
    if (!WriteKdxFile(file.absoluteFilePath().toStdString(), KdxScope::ServersAndOptions, servers_,
                      groups_, settings_, &error)) {
        // The old file, if any, is untouched and stays the current one.
        seams::MessageBox(
            this,
            QStringLiteral("File Name : %1\nPath : %2\n\n%3")
                .arg(file.fileName(), file.absoluteFilePath(), QString::fromStdString(error)),
            QMessageBox::Ok, QMessageBox::Warning, caption_);
        return false;
    }
    configMode_ = ConfigChosen;
    seams::MessageBox(this,
                      QStringLiteral("File Name : %1\nPath : %2\n\n                  Saving "
                                     "Complete!!")
                          .arg(file.fileName(), file.absoluteFilePath()),
                      QMessageBox::Ok, QMessageBox::NoIcon, caption_);
    configPath_ = file.absoluteFilePath();
    Group* current = currentGroup_;
    {
        // Without the blocker, slots connected to the tree would run while it is empty or half
        // built.
        const QSignalBlocker blocker(groupTree_);
        groupTree_->clear();
        InsertRootItem(file.fileName());
        AppendGroupItems();
    }
    // The tree's selection is the root item again; the panes keep their rows.
    currentGroup_ = rootGroup_.get();
    // Panes that already show the root group need no refresh. If another group was current, its
    // rows no longer match the selected root.
    if (current != currentGroup_) {
        RefreshPanes();
    }
    return true;
}
