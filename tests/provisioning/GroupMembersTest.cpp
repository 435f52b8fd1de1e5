// The group dialog's lists and its name rule.
#include "provisioning/GroupMembers.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// Sets only the name, because the model matches servers to group members by name.
void AddServers(ServerList& servers, const Names& names) {
    for (const std::string& name : names) {
        auto record = std::make_shared<ServerRecord>();
        record->serverName = name;
        servers.Add(record);
    }
}

TEST(GroupMembers, ListsSplitByMembershipSortedAndWithoutStaleNames) {
    ServerList servers;
    AddServers(servers, {"gate", "Attic", "yard", "bay", "Cellar"});
    Group group("Outside");
    group.AddServerName("yard");
    group.AddServerName("gone"); // no server has this name any more
    group.AddServerName("gate");
    const GroupMembersModel model(group, servers);
    EXPECT_EQ(model.Included(), (Names{"gate", "yard"}));
    // The order ignores case. Sorting by character code would put Cellar before bay, since
    // capitals come before small letters.
    EXPECT_EQ(model.NotIncluded(), (Names{"Attic", "bay", "Cellar"}));
}

// Every case starts with c included and with a, b, d and e at positions 0 to 3 of the other list.
TEST(GroupMembers, MovesKeepBothListsSorted) {
    ServerList servers;
    AddServers(servers, {"d", "b", "e", "a", "c"});
    Group group;
    group.AddServerName("c");
    struct Case {
        const char* what;
        void (*move)(GroupMembersModel&);
        Names included;
        Names notIncluded;
    };
    const Case cases[] = {
        {"> with two selected",
         [](GroupMembersModel& m) {
             // Positions refer to the list as it was before the click: 3 is e and 0 is a. If
             // taking out a shifted the rest first, position 3 would no longer exist.
             m.MoveSelectedIn({3, 0});
         },
         {"a", "c", "e"},
         {"b", "d"}},
        {"> with nothing selected",
         [](GroupMembersModel& m) { m.MoveSelectedIn({}); },
         {"c"},
         {"a", "b", "d", "e"}},
        {"> with a stale position",
         [](GroupMembersModel& m) {
             // Positions outside the list are skipped, and the valid one beside them still moves:
             // 1 is b.
             m.MoveSelectedIn({9, -1, 1});
         },
         {"b", "c"},
         {"a", "d", "e"}},
        {"<", [](GroupMembersModel& m) { m.MoveSelectedOut({0}); }, {}, {"a", "b", "c", "d", "e"}},
        {">>", [](GroupMembersModel& m) { m.MoveAllIn(); }, {"a", "b", "c", "d", "e"}, {}},
        {"<<", [](GroupMembersModel& m) { m.MoveAllOut(); }, {}, {"a", "b", "c", "d", "e"}},
        {">> then < twice",
         [](GroupMembersModel& m) {
             // With all five included, position 4 is e. That leaves a, b, c and d, where position
             // 1 is b.
             m.MoveAllIn();
             m.MoveSelectedOut({4});
             m.MoveSelectedOut({1});
         },
         {"a", "c", "d"},
         {"b", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each case. The moves stay inside the model and do not reach the group,
        // so the next case finds c as the only member again.
        GroupMembersModel model(group, servers);
        c.move(model);
        EXPECT_EQ(model.Included(), c.included);
        EXPECT_EQ(model.NotIncluded(), c.notIncluded);
    }
}

TEST(GroupMembers, AtMost1024SelectedNamesMovePerClick) {
    ServerList servers;
    Names names;
    std::vector<int> all;
    for (int i = 0; i < 1030; ++i) {
        // Starting at 10000 gives every number five digits, so text order and number order agree.
        names.push_back("s" + std::to_string(10000 + i));
        all.push_back(i);
    }
    AddServers(servers, names);
    GroupMembersModel model(Group(), servers);
    model.MoveSelectedIn(all);
    // Of the 1030 selected names 1024 move, and the other 6 stay in their list.
    EXPECT_EQ(model.Included().size(), 1024u);
    EXPECT_EQ(model.NotIncluded().size(), 6u);
}

TEST(GroupMembers, NameRules) {
    GroupList groups;
    groups.Add(std::make_unique<Group>("Lobby"));
    struct Case {
        const char* name;
        bool addMode;
        const char* message;
    };
    const Case cases[] = {{"", true, "Group Name Required"},
                          {"", false, "Group Name Required"},
                          {"Lobby", true, "Group Name Already Exist"},
                          {"lobby", true, ""}, // names compare exactly
                          {"Lobby", false, ""},
                          {"Garage", true, ""}};
    // Outside add mode an existing name is accepted, because the group being modified already
    // bears it. The control id names the field at fault and is 0 when there is no problem.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FormProblem problem = CheckGroupName(c.name, c.addMode, groups);
        EXPECT_EQ(problem.message, c.message);
        EXPECT_EQ(problem.controlId, problem.message.empty() ? 0 : IDC_GROUP_NAME);
    }
}

TEST(GroupMembers, ApplyRewritesNameAndMembersInListOrder) {
    Group group("Old");
    group.AddServerName("z");
    group.AddServerName("gone");
    // The given list replaces the old members and is not merged with them: z stays only because it
    // is listed again, and "gone" disappears.
    ApplyGroupMembers(group, "New", {"a", "m", "z"});
    EXPECT_EQ(group.name, "New");
    EXPECT_EQ(group.ServerNames(), (Names{"a", "m", "z"}));
}

} // namespace
