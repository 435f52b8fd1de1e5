// What the dialogs need of the main window, so that they never include mainframe/: the data
// model, the rows of the four panes, the connection manager and the registrations of the
// dialogs that follow device events. CMainFrame implements it; a test may use a stand-in.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "connection/ConnectionManager.h"
#include "connection/ServerEvents.h"
#include "registry/Group.h"
#include "registry/ServerList.h"

class QWidget;

using ServerFollower = std::function<void(const ServerRecordPtr&)>;

class IConsoleFrame {
  public:
    virtual ~IConsoleFrame() = default;

    // The main window, as the parent of the dialogs it opens.
    virtual QWidget* Window() = 0;

    // The data model. AddServer puts a new record into the server list and the root group;
    // RemoveServer takes it out of every group and the list.
    virtual int AddServer(const ServerRecordPtr& record) = 0;
    virtual int RemoveServer(const ServerRecordPtr& record) = 0;
    virtual ServerList& Servers() = 0;
    virtual GroupList& Groups() = 0;
    virtual Group* RootGroup() const = 0;
    // The group selected in the tree (the root group when none is).
    virtual Group* CurrentGroup() const = 0;
    virtual CConnectionManager& ConnectionManager() = 0;
    // Appends a new group to the group list and a tree item for it (not selected).
    virtual Group* AddGroup(std::unique_ptr<Group> group) = 0;
    // Selects the group's tree item: the group becomes the current one, the panes show it.
    virtual void SelectGroup(const Group* group) = 0;

    // The four panes kept in step: a row for a new server in each, every row of a changed
    // server rewritten, every row of a removed server deleted.
    virtual void AddServerRow(const ServerRecordPtr& record) = 0;
    virtual void UpdateServerRows(const ServerRecordPtr& record) = 0;
    virtual void RemoveServerRows(const ServerRecordPtr& record) = 0;
    // The selected row's record of the pane on the shown page; null when none.
    virtual ServerRecordPtr GetSelectedServer() const = 0;
    // The Servers pane's rows in their shown order.
    virtual std::vector<ServerRecordPtr> ServerPaneRecords() const = 0;

    // Dialogs that follow servers register while they run (empty or null to unregister).
    virtual void SetLogDialogFollower(ServerFollower follower) = 0;
    virtual void SetUpgradeDialogFollower(ServerFollower follower) = 0;
    virtual void SetServerSetupDialogFollower(ServerFollower follower) = 0;
    virtual void SetTestDialog(INetNotifySink* dialog) = 0;
    virtual void SetDiskDialog(INetNotifySink* dialog) = 0;
};
