// Names, address ranges, the group choice and the adding loop of the many-servers dialogs.
#include "provisioning/ServerBatch.h"

#include <gtest/gtest.h>

#include "tests/provisioning/StandInFrame.h"

using provisioning_test::StandInFrame;

namespace {

// The fields stand in the order name, address, base port, HTTP port, login ID, password. Name and
// address stay empty because each generated row brings its own; the other four are copied into the
// rows.
const ServerFormTexts kShared = {"", "", "2222", "80", "admin", "9876"};

// Reduces the rows to their names, so that one comparison checks number, order and spelling
// together.
std::vector<std::string> Names(const std::vector<NewServerRow>& rows) {
    std::vector<std::string> names;
    for (const NewServerRow& row : rows) {
        names.push_back(row.name);
    }
    return names;
}

// Registers a server directly through the frame's AddServer, which also enters its name in the
// root group but adds no pane row. Tests that count pane rows therefore see just the servers that
// AddNewServers brought in.
ServerRecordPtr Server(StandInFrame& frame, const std::string& name, const std::string& address) {
    auto record = std::make_shared<ServerRecord>();
    ServerUserFields fields;
    fields.serverName = name;
    fields.address = address;
    SetUserFields(*record, fields);
    frame.AddServer(record);
    return record;
}

TEST(ServerNaming, ExampleShowsThePrefixWithBlanks) {
    struct Case {
        int option;
        const char* prefix;
        const char* example;
    };
    // The example text puts blanks around the dash ("CAM - 100"), while the names really given
    // have none ("CAM-21" in the next test). With no option chosen the prefix is ignored and the
    // fixed word comes back.
    const Case cases[] = {{NameByLastNumber, "CAM", "CAM - 100"},
                          {NameByFullIp, "", "192.168.10.100"},
                          {NameByOrder, "Lobby", "Lobby - 1"},
                          {NameByMac, "", "02:5A:3C:A4:00:00"},
                          {0, "CAM", "EXAMPLE"}};
    for (const Case& c : cases) {
        EXPECT_EQ(NamingExample(c.option, c.prefix), c.example);
    }
}

TEST(ServerNaming, NamesByOptionAndPrefix) {
    // The last two devices lie in different subnets but share the last number 7, so naming by last
    // number must yield the same name twice. Naming does not weed out such duplicates;
    // AddNewServers refuses them later.
    const std::vector<DiscoveredDevice> devices = {{"192.168.10.21", "02:5A:3C:00:00:15"},
                                                   {"192.168.10.7", "02:5A:3C:00:00:07"},
                                                   {"10.1.2.7", "02:5A:3C:00:00:99"}};
    struct Case {
        int option;
        const char* prefix;
        std::vector<std::string> names;
    };
    // The dash appears only together with a prefix: order naming gives "1" without one and "G-1"
    // with "G". Counting starts at 1 and follows the device list. Option 0 falls back to the MAC
    // address.
    const Case cases[] = {
        {NameByLastNumber, "CAM", {"CAM-21", "CAM-7", "CAM-7"}},
        {NameByFullIp, "", {"192.168.10.21", "192.168.10.7", "10.1.2.7"}},
        {NameByOrder, "", {"1", "2", "3"}},
        {NameByOrder, "G", {"G-1", "G-2", "G-3"}},
        {NameByMac, "", {"02:5A:3C:00:00:15", "02:5A:3C:00:00:07", "02:5A:3C:00:00:99"}},
        {0, "", {"02:5A:3C:00:00:15", "02:5A:3C:00:00:07", "02:5A:3C:00:00:99"}}, // none checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::vector<NewServerRow> rows =
            NameDiscoveredServers(devices, c.option, c.prefix, kShared);
        EXPECT_EQ(Names(rows), c.names);
        // Whatever the naming option, the address comes from the device while the port and
        // password come from the shared texts.
        EXPECT_EQ(rows[1].address, "192.168.10.7");
        EXPECT_EQ(rows[1].basePort, "2222");
        EXPECT_EQ(rows[1].password, "9876");
    }
}

// The order number counts the row that is skipped because its address is a server already.
TEST(AddNewServers, SkipsTakenAddressesAndNamesAndKeepsTheOthers) {
    StandInFrame frame;
    // "old" occupies the address of the second device below. "CAM-5" has an address no device uses
    // and matters for its name in the second half of the test.
    Server(frame, "old", "192.168.10.2");
    Server(frame, "CAM-5", "192.168.10.50");
    const std::vector<DiscoveredDevice> devices = {
        {"192.168.10.1", "m1"}, {"192.168.10.2", "m2"}, {"192.168.10.3", "m3"}};
    std::vector<std::string> reports;
    const auto report = [&reports](const std::string& text) { reports.push_back(text); };
    // The names "1", "2" and "3" are fixed before the adding starts, so refusing the second row
    // does not renumber the third. The result holds one flag per row in the same order, and a
    // refused row does not end the loop.
    std::vector<bool> added =
        AddNewServers(frame, NameDiscoveredServers(devices, NameByOrder, "", kShared), report);
    EXPECT_EQ(added, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(reports, (std::vector<std::string>{"IP : 192.168.10.2 is Already Exist"}));
    ASSERT_TRUE(frame.Servers().FindByName("1"));
    ASSERT_TRUE(frame.Servers().FindByName("3"));
    EXPECT_FALSE(frame.Servers().FindByName("2"));
    // Four servers are registered now, but the two from the setup went in without a pane row.
    EXPECT_EQ(frame.rows.size(), 2u);
    EXPECT_EQ(frame.Servers().FindByName("3")->connectEnabled.load(), 0);

    // Same last number in two subnets, and a name an existing server has.
    reports.clear();
    // The names become CAM-7, CAM-7 and CAM-5. The first is free and is added; the second then
    // collides with it, so a row must be checked against servers added earlier in the same call;
    // the third collides with the server from the setup. All three addresses are free, so only the
    // names can be the reason.
    const std::vector<DiscoveredDevice> more = {
        {"10.0.1.7", "a"}, {"10.0.2.7", "b"}, {"10.0.3.5", "c"}};
    added =
        AddNewServers(frame, NameDiscoveredServers(more, NameByLastNumber, "CAM", kShared), report);
    EXPECT_EQ(added, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(reports, (std::vector<std::string>{"Server Name : CAM-7 is Already Exist",
                                                 "Server Name : CAM-5 is Already Exist"}));
    // The first of the two equal names is the one kept, and the later row has not overwritten its
    // address.
    EXPECT_EQ(GetUserFields(*frame.Servers().FindByName("CAM-7")).address, "10.0.1.7");
}

TEST(AddNewServers, JoinTheCurrentGroupUnlessItIsTheRoot) {
    StandInFrame frame;
    // A new frame has the root as its current group. AddServer has already entered the name there,
    // so the list must show it once, without a second entry from joining the current group.
    // Nothing is refused here, hence no report callback.
    AddNewServers(frame, {{"a", "10.0.0.1", "2222", "80", "admin", "9876"}}, {});
    EXPECT_EQ(frame.RootGroup()->ServerNames(), (std::vector<std::string>{"a"}));
    Group* lobby = frame.AddGroup(std::make_unique<Group>("Lobby"));
    // The frame accepts a selection only for a group that has a tree item, so AddGroup has to come
    // first; otherwise the root would stay current.
    frame.SelectGroup(lobby);
    AddNewServers(frame, {{"b", "10.0.0.2", "2222", "80", "admin", "9876"}}, {});
    EXPECT_EQ(lobby->ServerNames(), (std::vector<std::string>{"b"}));
    // The root lists the servers of the other groups too, because AddServer enters each name there
    // whatever group is current.
    EXPECT_EQ(frame.RootGroup()->ServerNames(), (std::vector<std::string>{"a", "b"}));
}

// Names go in as the configuration keeps them, so a reload gives the same servers back.
TEST(AddNewServers, NamesAreKeptAsTheConfigurationKeepsThem) {
    StandInFrame frame;
    Group* lobby = frame.AddGroup(std::make_unique<Group>("Lobby"));
    frame.SelectGroup(lobby);
    std::vector<std::string> reports;
    const auto report = [&reports](const std::string& text) { reports.push_back(text); };
    const std::vector<bool> added =
        AddNewServers(frame,
                      {{"a\tb-1", "10.0.0.1", "2222", "80", "admin", "9876"},
                       {" a b-1 ", "10.0.0.2", "2222", "80", "admin", "9876"},
                       {" \t", "10.0.0.3", "2222", "80", "admin", "9876"}},
                      report);
    EXPECT_EQ(added, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(reports, (std::vector<std::string>{"Server Name : a b-1 is Already Exist",
                                                 "Server Name Required\n - address: 10.0.0.3"}));
    ASSERT_EQ(frame.Servers().Size(), 1u);
    EXPECT_EQ(GetUserFields(*frame.Servers().Snapshot()[0]).serverName, "a b-1");
    EXPECT_EQ(lobby->ServerNames(), (std::vector<std::string>{"a b-1"}));
    EXPECT_EQ(frame.RootGroup()->ServerNames(), (std::vector<std::string>{"a b-1"}));
}

TEST(GroupChoice, ComboListsTheCurrentGroupFirst) {
    GroupList groups;
    groups.Add(std::make_unique<Group>("A"));
    Group* b = groups.Add(std::make_unique<Group>("B"));
    groups.Add(std::make_unique<Group>("C"));
    // The root group is an object of its own and not an element of the list, so the function has
    // to recognise it by being the current group yet missing from the list, or by its empty name,
    // and show a fixed text for it.
    Group root;
    EXPECT_EQ(GroupComboEntries(&root, groups),
              (std::vector<std::string>{"All Server Group", "A", "B", "C"}));
    // With B current, B moves to the front, A and C keep their order, and the entry for the root
    // disappears.
    EXPECT_EQ(GroupComboEntries(b, groups), (std::vector<std::string>{"B", "A", "C"}));
}

TEST(GroupChoice, NewNameMakesAGroupAndAnExistingNameReusesIt) {
    struct Case {
        const char* what;
        bool startInA; // else the root group is current
        const char* text;
        const char* current; // name of the current group after
        size_t groups;       // groups in the list after
    };
    // The root's own name is empty, which is why "" stands for it in the fourth column. Empty text
    // and "All Server Group" never create a group. From A, "All Server Group" does not lead back
    // to the root either: A stays current. Only "Garage", which no group has yet, raises the count
    // from 1 to 2.
    const Case cases[] = {
        {"All Server Group from the root", false, "All Server Group", "", 1},
        {"empty text", false, "", "", 1},
        {"a new name", false, "Garage", "Garage", 2},
        {"an existing name", false, "A", "A", 1},
        {"the current group's name", true, "A", "A", 1},
        {"All Server Group from a group", true, "All Server Group", "A", 1},
        {"a new name from a group", true, "Garage", "Garage", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A frame per case, since a group made by one case would change the counts of the next.
        StandInFrame frame;
        Group* a = frame.AddGroup(std::make_unique<Group>("A"));
        if (c.startInA) {
            frame.SelectGroup(a);
        }
        Group* chosen = UseChosenGroup(frame, c.text);
        EXPECT_EQ(chosen, frame.CurrentGroup());
        EXPECT_EQ(chosen->name, c.current);
        EXPECT_EQ(frame.Groups().Size(), c.groups);
        // The extra item is the root's, which the frame keeps as a null entry at the front.
        EXPECT_EQ(frame.treeItems.size(), c.groups + 1); // every group has its tree item
    }
}

TEST(ServerRange, GeneratesOneRowPerAddress) {
    RangeRequest request;
    // The running octet is a zero-based index, so 3 is the last box. It counts from its own text
    // up to "to", both ends included: 100 to 103 makes four rows. The other three octets stay
    // fixed.
    request.from = {"192", "168", "10", "100"};
    request.runningOctet = 3;
    request.to = "103";
    request.namingOption = NameByFullIp;
    request.prefix = "CAM";
    request.shared = kShared;
    RangeResult result = GenerateRange(request);
    // Stops the test on a refused request, since the rows indexed below would not exist.
    ASSERT_EQ(result.message, "");
    EXPECT_EQ(Names(result.rows),
              (std::vector<std::string>{"CAM-192.168.10.100", "CAM-192.168.10.101",
                                        "CAM-192.168.10.102", "CAM-192.168.10.103"}));
    EXPECT_EQ(result.rows[2].address, "192.168.10.102");
    EXPECT_EQ(result.rows[2].loginId, "admin");

    request.runningOctet = 2;
    request.from = {"10", "0", "1", "9"};
    request.to = "3";
    request.namingOption = NameByLastNumber;
    request.prefix = "";
    result = GenerateRange(request);
    EXPECT_EQ(Names(result.rows), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(result.rows[2].address, "10.0.3.9");

    request.from = {"10", "0", "0", "9"};
    request.to = "255";
    EXPECT_EQ(GenerateRange(request).rows.size(), 256u);
    request.to = "0";
    EXPECT_EQ(GenerateRange(request).rows.size(), 1u);
}

TEST(ServerRange, RefusesWhatCannotBeAnAddressRange) {
    const std::string kHowTo = "\" is not a valid address.\nPlease enter four numbers from 0 to "
                               "255 separated by dots, such as 192.168.10.100.";
    struct Case {
        const char* what;
        void (*change)(RangeRequest&);
        std::string message;
    };
    const Case cases[] = {
        {"no octet box", [](RangeRequest& r) { r.runningOctet = -1; }, "Please Check IP range"},
        {"To below From", [](RangeRequest& r) { r.to = "99"; }, "Please Check IP range"},
        {"To above 255", [](RangeRequest& r) { r.to = "256"; },
         "The To address \"192.168.10.256" + kHowTo},
        {"empty To", [](RangeRequest& r) { r.to = ""; }, "The To address \"192.168.10." + kHowTo},
        {"To not a number", [](RangeRequest& r) { r.to = "1x"; },
         "The To address \"192.168.10.1x" + kHowTo},
        {"fixed octet 300", [](RangeRequest& r) { r.from[1] = "300"; },
         "The From address \"192.300.10.100" + kHowTo},
        {"fixed octet text", [](RangeRequest& r) { r.from[0] = "abc"; },
         "The From address \"abc.168.10.100" + kHowTo},
        {"negative From", [](RangeRequest& r) { r.from[3] = "-1"; },
         "The From address \"192.168.10.-1" + kHowTo},
        {"no naming option", [](RangeRequest& r) { r.namingOption = 0; },
         "Please select name option and pripix"},
        {"order naming is not offered", [](RangeRequest& r) { r.namingOption = NameByOrder; },
         "Please select name option and pripix"},
        {"empty port", [](RangeRequest& r) { r.shared.basePort = ""; }, "Please check port"},
        {"empty HTTP port", [](RangeRequest& r) { r.shared.httpPort = ""; }, "Please check port"},
        {"port 70000", [](RangeRequest& r) { r.shared.basePort = "70000"; }, kPortInvalidText},
        {"HTTP port text", [](RangeRequest& r) { r.shared.httpPort = "web"; },
         kHttpPortInvalidText},
        {"empty ID", [](RangeRequest& r) { r.shared.loginId = ""; }, "Please check ID/PW"},
        {"empty password", [](RangeRequest& r) { r.shared.password = ""; }, "Please check ID/PW"},
        {"16-byte password", [](RangeRequest& r) { r.shared.password = std::string(16, 'p'); },
         kPasswordTooLongText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RangeRequest request;
        request.from = {"192", "168", "10", "100"};
        request.runningOctet = 3;
        request.to = "103";
        request.namingOption = NameByLastNumber;
        request.shared = kShared;
        c.change(request);
        const RangeResult result = GenerateRange(request);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(result.rows.empty());
    }
}

TEST(ServerRange, PasswordMaskHasOneStarPerCharacter) {
    EXPECT_EQ(MaskedPassword("9876"), "****");
    EXPECT_EQ(MaskedPassword(""), "");
    // The third case has four characters but five bytes in UTF-8, so counting bytes would give one
    // star too many.
    EXPECT_EQ(MaskedPassword("p\u00e4ss"), "****");
}

} // namespace
