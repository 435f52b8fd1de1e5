// CMainFrame: New, Open and Save as of the configuration file, and the guard that keeps a
// configuration that could not be read from being lost to a save.
#include "mainframe/MainFrame.h"

#include <QFileInfo>

#include "mainframe/CommandIds.h"
#include "mainframe/LogListDlg.h"
#include "mainframe/ServerPane.h"
#include "uikit/DialogSeams.h"

namespace {

// Files are told apart by the file they name, however the path was spelled.
QString ConfigKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

constexpr size_t kMaxKdxMiB = kMaxKdxBytes / (1024 * 1024);

// Why a configuration that was not read is left as it is: "The file ..." and this.
std::string NotReadReason(KdxReadStatus status) {
    return status == KdxReadStatus::TooLarge
               ? "is larger than " + std::to_string(kMaxKdxMiB) + " MiB and was not read"
               : std::string("could not be read");
}

} // namespace

void CMainFrame::NoteConfigRead(const QString& path, KdxReadStatus status) {
    const QString key = ConfigKey(path);
    guardedConfigs_.erase(key);
    if (status == KdxReadStatus::TooLarge || status == KdxReadStatus::Unreadable) {
        guardedConfigs_[key] = status;
        seams::MessageBox(this,
                          QStringLiteral("The configuration file %1 %2.\nIt is left as it is "
                                         "and not saved over.")
                              .arg(path, QString::fromStdString(NotReadReason(status))),
                          QMessageBox::Ok, QMessageBox::Warning, caption_);
    } else if (status == KdxReadStatus::Damaged) {
        guardedConfigs_[key] = status;
        LogConfigEvent(QStringLiteral("The configuration file %1 holds no server or group; a "
                                      "copy is kept beside it before it is saved over")
                           .arg(path));
    }
}

bool CMainFrame::GuardConfigSave(const QString& path, std::string* error) {
    const auto guarded = guardedConfigs_.find(ConfigKey(path));
    if (guarded == guardedConfigs_.end()) {
        return true;
    }
    if (guarded->second != KdxReadStatus::Damaged) {
        if (error != nullptr) {
            *error = "it " + NotReadReason(guarded->second) + ", so it is left as it is";
        }
        return false;
    }
    std::string kept;
    std::string reason;
    if (!KeepDamagedKdxFile(path.toStdString(), kept, &reason)) {
        if (error != nullptr) {
            *error = "the file as it was could not be kept beside it: " + reason;
        }
        return false;
    }
    guardedConfigs_.erase(guarded);
    if (!kept.empty()) {
        LogConfigEvent(QStringLiteral("The configuration file %1 as it was is kept as %2")
                           .arg(path, QString::fromStdString(kept)));
    }
    return true;
}

void CMainFrame::LogConfigEvent(const QString& text) {
    if (logPane_ != nullptr) {
        logPane_->AddRow(logRules_->NextRowNumber(), text, QString(), QString(), EventLogTimeNow());
    }
}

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
    if (path.isEmpty()) {
        return false;
    }
    manager_.Stop();
    configPath_ = QFileInfo(path).absoluteFilePath();
    configMode_ = ConfigChosen;
    ClearTreeAndRows();
    groups_.DeleteAll();
    servers_.DeleteAll();
    rootGroup_ = std::make_unique<Group>();
    currentGroup_ = rootGroup_.get();
    InsertRootItem(QFileInfo(path).fileName());
    NoteConfigRead(configPath_, ReadKdxFile(configPath_.toStdString(), KdxScope::ServersAndOptions,
                                            servers_, *rootGroup_, groups_, settings_));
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
    settings_.options.ddnsServerIp = options_.ddnsServerAddress.toStdString();
    settings_.options.browserPath = options_.browserPath.toStdString();
    std::string error;
    if (!GuardConfigSave(file.absoluteFilePath(), &error) ||
        !WriteKdxFile(file.absoluteFilePath().toStdString(), KdxScope::ServersAndOptions, servers_,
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
    // The tree is rebuilt under the new root label; the panes keep their rows, so the item of
    // the group they show stays selected.
    const QSignalBlocker blocker(groupTree_);
    groupTree_->clear();
    InsertRootItem(file.fileName());
    AppendGroupItems();
    if (QTreeWidgetItem* item = GroupItem(currentGroup_)) {
        groupTree_->setCurrentItem(item);
    }
    return true;
}
