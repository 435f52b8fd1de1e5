// A frame without windows for the provisioning suites: the data model as CMainFrame keeps it
// (AddServer and RemoveServer with the root group and the groups), pane rows counted, a tree
// of group items as a list, and a connection manager over its servers.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "uikit/ConsoleFrame.h"

namespace provisioning_test {

class StandInFrame : public IConsoleFrame {
  public:
    StandInFrame() : root_(std::make_unique<Group>()), current_(root_.get()) {}
    ~StandInFrame() override { manager_.Stop(); }

    QWidget* Window() override { return nullptr; }
    int AddServer(const ServerRecordPtr& record) override {
        servers_.Add(record);
        root_->AddServerName(GetUserFields(*record).serverName);
        return 1;
    }
    int RemoveServer(const ServerRecordPtr& record) override {
        const std::string name = GetUserFields(*record).serverName;
        root_->RemoveServerName(name);
        for (const std::unique_ptr<Group>& group : groups_.Groups()) {
            group->RemoveServerName(name);
        }
        servers_.Remove(record);
        return 0;
    }
    ServerList& Servers() override { return servers_; }
    GroupList& Groups() override { return groups_; }
    Group* RootGroup() const override { return root_.get(); }
    Group* CurrentGroup() const override { return current_; }
    CConnectionManager& ConnectionManager() override { return manager_; }
    Group* AddGroup(std::unique_ptr<Group> group) override {
        Group* added = groups_.Add(std::move(group));
        treeItems.push_back(added);
        return added;
    }
    void SelectGroup(const Group* group) override {
        if (std::find(treeItems.begin(), treeItems.end(), group) != treeItems.end()) {
            current_ = const_cast<Group*>(group);
        }
    }
    void AddServerRow(const ServerRecordPtr& record) override { rows.push_back(record); }
    void UpdateServerRows(const ServerRecordPtr& record) override { updated.push_back(record); }
    void RemoveServerRows(const ServerRecordPtr& record) override {
        rows.erase(std::remove(rows.begin(), rows.end(), record), rows.end());
    }
    ServerRecordPtr GetSelectedServer() const override { return nullptr; }
    std::vector<ServerRecordPtr> ServerPaneRecords() const override { return rows; }
    void SetLogDialogFollower(ServerFollower) override {}
    void SetUpgradeDialogFollower(ServerFollower) override {}
    void SetServerSetupDialogFollower(ServerFollower) override {}
    void SetTestDialog(INetNotifySink*) override {}
    void SetDiskDialog(INetNotifySink*) override {}

    // The groups in tree order (the root item first, as nullptr).
    std::vector<const Group*> treeItems{nullptr};
    std::vector<ServerRecordPtr> rows;
    std::vector<ServerRecordPtr> updated;

  private:
    ServerList servers_;
    GroupList groups_;
    std::unique_ptr<Group> root_;
    Group* current_;
    CConnectionManager manager_; // last: stopped before the servers go
};

} // namespace provisioning_test
