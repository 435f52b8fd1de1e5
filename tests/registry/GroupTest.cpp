#include "registry/Group.h"
#include "registry/ServerList.h"

#include <gtest/gtest.h>

namespace {

// The return value tells whether the name was new. Names differ by letter case, so "a" and "A" are
// two entries.
TEST(Group, AddingANameTwiceKeepsOneEntry) {
    Group g;
    EXPECT_EQ(g.AddServerName("a"), 1);
    EXPECT_EQ(g.AddServerName("a"), 0);
    EXPECT_EQ(g.AddServerName("A"), 1);
    EXPECT_EQ(g.ServerNames(), (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(g.HasServerName("a"), 1);
    EXPECT_EQ(g.HasServerName("b"), 0);
}

TEST(Group, RemovingAMissingNameChangesNothing) {
    Group g;
    g.AddServerName("a");
    g.AddServerName("b");
    EXPECT_EQ(g.RemoveServerName("c"), 0);
    EXPECT_EQ(g.ServerNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g.RemoveServerName("a"), 1);
    EXPECT_EQ(g.ServerNames(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(g.HasServerName("a"), 0);
    // 1 again, because removal leaves no trace of the name.
    EXPECT_EQ(g.AddServerName("a"), 1);
    g.ClearServerNames();
    EXPECT_TRUE(g.ServerNames().empty());
    EXPECT_EQ(g.HasServerName("b"), 0);
}

TEST(Group, RemovingManyNamesKeepsTheOthersInOrder) {
    Group g;
    for (const char* name : {"a", "b", "c", "d"}) {
        g.AddServerName(name);
    }
    EXPECT_EQ(g.RemoveServerNames({"c", "a", "x"}), 2u);
    EXPECT_EQ(g.ServerNames(), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(g.HasServerName("a"), 0);
    EXPECT_EQ(g.RemoveServerNames({"x"}), 0u);
    EXPECT_EQ(g.AddServerName("a"), 1);
    EXPECT_EQ(g.ServerNames(), (std::vector<std::string>{"b", "d", "a"}));
    // More names than members: the same result from the members' side.
    EXPECT_EQ(g.RemoveServerNames({"a", "d", "x", "y", "z"}), 2u);
    EXPECT_EQ(g.ServerNames(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(g.HasServerName("d"), 0);
    EXPECT_EQ(g.AddServerName("d"), 1);
}

TEST(GroupList, RemoveHandsTheGroupBack) {
    GroupList list;
    Group* first = list.Add(std::make_unique<Group>("one"));
    list.Add(std::make_unique<Group>("two"));
    Group stranger("one");
    // Remove compares addresses, not names: this group has the same name as the first but is not
    // in the list.
    EXPECT_EQ(list.Remove(&stranger), nullptr);
    std::unique_ptr<Group> removed = list.Remove(first);
    ASSERT_EQ(removed.get(), first);
    removed->AddServerName("still usable");
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.At(0)->name, "two");
    // The pointer is still valid here because removed keeps the group alive; the list just no
    // longer knows it.
    EXPECT_EQ(list.Remove(first), nullptr);
}

TEST(GroupList, FindByNameIsExactAndFirst) {
    GroupList list;
    Group* a = list.Add(std::make_unique<Group>("Lobby"));
    list.Add(std::make_unique<Group>("Lobby"));
    EXPECT_EQ(list.FindByName("Lobby"), a);
    EXPECT_EQ(list.FindByName("lobby"), nullptr);
    // The result is 1 although two groups were deleted, so it must not be taken as a count.
    EXPECT_EQ(list.DeleteAllAndReturn(), 1);
    EXPECT_EQ(list.Size(), 0u);
}

// What CMainFrame::AddServer and RemoveServer do with the root group and the user's groups.
TEST(Group, RootGroupFollowsAddedAndRemovedServers) {
    ServerList servers;
    Group root;
    GroupList groups;
    Group* both = groups.Add(std::make_unique<Group>("both"));
    Group* ghost = groups.Add(std::make_unique<Group>("ghost"));
    ghost->AddServerName("nobody");
    for (const char* name : {"first", "second"}) {
        auto r = std::make_shared<ServerRecord>();
        r->serverName = name;
        servers.Add(r);
        root.AddServerName(name);
        both->AddServerName(name);
    }
    EXPECT_EQ(root.ServerNames(), (std::vector<std::string>{"first", "second"}));

    // Holding a shared pointer keeps the record alive while its name is taken out of the groups.
    const ServerRecordPtr first = servers.FindByName("first");
    root.RemoveServerName("first");
    // Removing a record does not reach the groups, so each one has to be told by name.
    for (const auto& g : groups.Groups()) {
        g->RemoveServerName("first");
    }
    servers.Remove(first);
    EXPECT_EQ(root.ServerNames(), (std::vector<std::string>{"second"}));
    EXPECT_EQ(both->ServerNames(), (std::vector<std::string>{"second"}));
    // A member without a record stays and finds nothing.
    EXPECT_EQ(ghost->ServerNames(), (std::vector<std::string>{"nobody"}));
    EXPECT_EQ(servers.FindByName("nobody"), nullptr);
}

} // namespace
