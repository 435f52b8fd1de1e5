/*
 * Checks that a list of servers survives the trip to camera list XML and back, and that an import
 * decides on each camera as expected. Parsing takes the XML and a ServerList of known servers and
 * yields a status plus one step per camera, which either carries a server to add or a warning. The
 * tests put servers into the list themselves, so a second import can be checked against the result
 * of a first. Two tables drive the decisions per camera and the statuses of unusable documents.
 * The file tests work in a temporary folder of their own and cover size limits, special files,
 * permissions and failed writes.
 */
#include "registry/CameraList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

ServerUserFields Fields(const std::string& name, const std::string& address,
                        const std::string& basePort, const std::string& httpPort,
                        const std::string& login, const std::string& password, int connect) {
    ServerUserFields fields;
    fields.serverName = name;
    fields.address = address;
    fields.basePort = basePort;
    fields.httpPort = httpPort;
    fields.loginId = login;
    fields.password = password;
    fields.connectEnabled = connect;
    return fields;
}

// Fills the record before it joins the list, so the list doesn't hold a server without name and
// address.
void AddServer(ServerList& list, const ServerUserFields& fields) {
    auto record = std::make_shared<ServerRecord>();
    SetUserFields(*record, fields);
    list.Add(record);
}

// Inserts the camera markup as it stands, without escaping, so a case can pass nested elements,
// CDATA, entities or plain spaces.
std::string Document(const std::string& cameras) {
    return "<?xml version='1.0'?><root><export_info><program>x</program></export_info>"
           "<camera_list>" +
           cameras + "</camera_list></root>";
}

// Compares the seven fields that Fields() sets. A field added to ServerUserFields has to be added
// here as well, or the round trip tests won't notice its loss.
bool SameFields(const ServerUserFields& a, const ServerUserFields& b) {
    return a.serverName == b.serverName && a.address == b.address && a.basePort == b.basePort &&
           a.httpPort == b.httpPort && a.loginId == b.loginId && a.password == b.password &&
           a.connectEnabled == b.connectEnabled;
}

TEST(CameraList, ExportThenImportRecreatesEveryServer) {
    // Each server stresses something else: markup characters and quotes in name, login and
    // password, a mixed-case host, and empty values. The empty HTTP port of "Dock" comes back
    // empty only if the export writes the element, because an import without http_port takes 80.
    const std::vector<ServerUserFields> servers = {
        Fields("Lobby & gate", "10.0.0.5", "2222", "80", "admin", "9876", 1),
        Fields("Yard <east>", "Cam.Example", "3000", "8080", "oper\"ator", "p&ss<>", 0),
        Fields("Dock", "10.0.0.7", "2222", "", "", "", 1),
    };
    ServerList empty;
    const CameraImport import = ParseCameraList(BuildCameraListXml(servers), empty);
    ASSERT_EQ(import.status, CameraImportStatus::Read);
    // Has to stop the test on a mismatch, since the loop below indexes the steps by server.
    ASSERT_EQ(import.steps.size(), servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
        ServerUserFields expected = servers[i];
        if (i == 1) {
            expected.address = "cam.example"; // the parser lower-cases the address
        }
        EXPECT_TRUE(import.steps[i].add) << import.steps[i].warning;
        EXPECT_TRUE(SameFields(import.steps[i].server, expected)) << i;
    }
}

TEST(CameraList, ImportingTheSameFileTwiceAddsNothing) {
    const std::vector<ServerUserFields> servers = {
        Fields("One", "10.0.0.5", "2222", "80", "admin", "9876", 1),
        Fields("Two", "Cam.Example", "2222", "80", "admin", "9876", 1),
    };
    const std::string xml = BuildCameraListXml(servers);
    ServerList list;
    // Binding the loop to the steps member keeps the whole temporary CameraImport alive until the
    // loop ends.
    for (const CameraImportStep& step : ParseCameraList(xml, list).steps) {
        AddServer(list, step.server);
    }
    const CameraImport again = ParseCameraList(xml, list);
    ASSERT_EQ(again.steps.size(), 2u);
    // Both the name and the address of each camera are taken by now; the warning names the address
    // because that check comes first.
    EXPECT_EQ(again.steps[0].warning,
              "Can't add a server because an address already exists.\n - address: 10.0.0.5");
    EXPECT_EQ(again.steps[1].warning,
              "Can't add a server because an address already exists.\n - address: cam.example");
}

TEST(CameraList, EmptyListExportsInfoAndAnEmptyCameraList) {
    const std::string xml = BuildCameraListXml({});
    // With start position 0, rfind can match only at the very beginning, which makes this a
    // "starts with" test.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>", 0), 0u);
    EXPECT_NE(xml.find("<export_info>"), std::string::npos);
    EXPECT_NE(xml.find("<program>Orvane Manager</program>"), std::string::npos);
    // The open-ended "<camera_list" accepts both an empty pair of tags and a self-closing one. The
    // blank in "<camera " below keeps that search from matching the list element itself.
    EXPECT_NE(xml.find("<camera_list"), std::string::npos);
    EXPECT_EQ(xml.find("<camera "), std::string::npos);
    ServerList empty;
    EXPECT_EQ(ParseCameraList(xml, empty).status, CameraImportStatus::NoCameras);
}

TEST(CameraList, ExportWritesElementsInOrderWithIds) {
    const std::string xml =
        BuildCameraListXml({Fields("A", "10.0.0.1", "2222", "80", "l", "p", 1),
                            Fields("B", "10.0.0.2", "2223", "81", "m", "q", 0)});
    // Ids count from 1 in the order of the input, not from 0.
    const size_t first = xml.find("<camera id=\"1\">");
    const size_t second = xml.find("<camera id=\"2\">");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    size_t at = first;
    for (const char* part :
         {"<name>A</name>", "<connection_state>1</connection_state>",
          "<address>quevo://10.0.0.1:2222//video1+audio1</address>", "<http_port>80</http_port>",
          "<login>l</login>", "<password>p</password>"}) {
        // Each search starts at the previous hit, so an element written too early isn't found. The
        // bound against the second camera's position makes sure that the hit belongs to the first
        // one.
        const size_t found = xml.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        EXPECT_LT(found, second) << part;
        at = found;
    }
    EXPECT_NE(xml.find("<connection_state>0</connection_state>", second), std::string::npos);
}

// XML 1.0 doesn't allow these control characters even as character references, so the export has
// to drop them; that is why "&#" must be absent too. In the literal, a hex escape runs on over
// every hex digit that follows: "\x01name" works because 'n' isn't one.
TEST(CameraList, ControlCharactersLeaveTheExportWellFormed) {
    const std::string xml =
        BuildCameraListXml({Fields("bad\x01name\x1f", "10.0.0.1", "2222", "80", "a", "b", 1)});
    EXPECT_EQ(xml.find('\x01'), std::string::npos);
    EXPECT_EQ(xml.find("&#"), std::string::npos);
    ServerList empty;
    const CameraImport import = ParseCameraList(xml, empty);
    ASSERT_EQ(import.steps.size(), 1u);
    EXPECT_EQ(import.steps[0].server.serverName, "badname");
}

struct ImportCase {
    const char* label;
    std::string cameras;
    // One entry per camera: the warning, or "+name|address|port|http|login|password|connect".
    std::vector<std::string> expected;
};

// GoogleTest prints a parameter through this operator. Without it, a failed case would show up as
// a dump of the object's bytes instead of its label.
std::ostream& operator<<(std::ostream& out, const ImportCase& c) {
    return out << c.label;
}

std::string Describe(const CameraImportStep& step) {
    if (!step.add) {
        return step.warning;
    }
    const ServerUserFields& s = step.server;
    return "+" + s.serverName + "|" + s.address + "|" + s.basePort + "|" + s.httpPort + "|" +
           s.loginId + "|" + s.password + "|" + std::to_string(s.connectEnabled);
}

// These two must stay above the table: objects at namespace scope in one source file are
// initialized in order of definition, and the table copies them.
const std::string kAddressEmpty = "Failed to import a camera because an address is empty\n";
const std::string kNameEmpty = "Failed to import a camera because an name is empty\n";

const ImportCase kImportCases[] = {
    {"defaults of missing elements",
     "<camera><name>n</name><address>quevo://10.0.0.9//video1+audio1</address></camera>",
     {"+n|10.0.0.9|2222|80|||0"}},
    {"empty http port stays empty",
     "<camera><name>n</name><address>10.0.0.9:3000</address><http_port/>"
     "<connection_state>1</connection_state></camera>",
     {"+n|10.0.0.9|3000||||1"}},
    {"connection state other than 1 clears the flag",
     "<camera><name>a</name><address>10.0.0.1</address><connection_state>01</connection_state>"
     "</camera><camera><name>b</name><address>10.0.0.2</address>"
     "<connection_state> 1</connection_state></camera><camera><name>c</name>"
     "<address>10.0.0.3</address><connection_state>yes</connection_state></camera>",
     {"+a|10.0.0.1|2222|80|||0", "+b|10.0.0.2|2222|80|||0", "+c|10.0.0.3|2222|80|||0"}},
    {"address missing or empty",
     "<camera><name>a</name></camera><camera><name>b</name><address></address></camera>",
     {kAddressEmpty, kAddressEmpty}},
    {"name checked after address",
     "<camera><address>10.0.0.1</address></camera><camera/>",
     {kNameEmpty, kAddressEmpty}},
    {"wrong address",
     "<camera><name>a</name><address>quevo://</address></camera>"
     "<camera><name>b</name><address>quevo://10.0.0.1:70000</address></camera>",
     {"Failed to import a camera because an address is wrong.\n - address: quevo://",
      "Failed to import a camera because an address is wrong.\n - address: "
      "quevo://10.0.0.1:70000"}},
    {"other camera types",
     "<camera><name>a</name><address>rtsp://cam/</address></camera>"
     "<camera><name>b</name><address>onvif://cam</address></camera>"
     "<camera><name>c</name><address>toa://cam//udp</address></camera>",
     {"Failed to import a camera because a camera type is not ZNC/ZNS\n - address: rtsp://cam/",
      "Failed to import a camera because a camera type is not ZNC/ZNS\n - address: onvif://cam",
      "Failed to import a camera because a camera type is not ZNC/ZNS\n - address: "
      "toa://cam//udp"}},
    {"login data over 15 bytes refused, 15 taken",
     "<camera><name>a</name><address>10.0.0.1</address><login>0123456789abcdef</login></camera>"
     "<camera><name>b</name><address>10.0.0.2</address><password>0123456789abcdef</password>"
     "</camera><camera><name>c</name><address>10.0.0.3</address><login>0123456789abcde</login>"
     "<password>0123456789abcde</password></camera>",
     {"Failed to import a camera because its login ID or password is longer than 15 "
      "characters.\n - address: 10.0.0.1",
      "Failed to import a camera because its login ID or password is longer than 15 "
      "characters.\n - address: 10.0.0.2",
      "+c|10.0.0.3|2222|80|0123456789abcde|0123456789abcde|0"}},
    {"duplicates of an existing server",
     "<camera><name>new</name><address>192.168.1.50</address></camera>"
     "<camera><name>Existing</name><address>10.9.9.9</address></camera>",
     {"Can't add a server because an address already exists.\n - address: 192.168.1.50",
      "Can't add a server because a name already exists.\n - address: 10.9.9.9"}},
    {"duplicates within the file",
     "<camera><name>a</name><address>10.0.0.1</address></camera>"
     "<camera><name>b</name><address>10.0.0.1</address></camera>"
     "<camera><name>a</name><address>10.0.0.2</address></camera>",
     {"+a|10.0.0.1|2222|80|||0",
      "Can't add a server because an address already exists.\n - address: 10.0.0.1",
      "Can't add a server because a name already exists.\n - address: 10.0.0.2"}},
    {"later element of a name counts, others ignored",
     "<camera id='7'><name>first</name><note>x</note><name>second</name>"
     "<address>10.0.0.1</address><login>u</login><login>v</login></camera>",
     {"+second|10.0.0.1|2222|80|v||0"}},
    {"whole text of nested elements",
     "<camera><name>a<b>c</b><![CDATA[<d>]]></name><address>10.0.0.1</address></camera>",
     {"+ac<d>|10.0.0.1|2222|80|||0"}},
    {"names as the configuration keeps them",
     "<camera><name> \t </name><address>10.0.0.1</address></camera>"
     "<camera><name>a\tb</name><address>10.0.0.2</address></camera>"
     "<camera><name> a b </name><address>10.0.0.3</address></camera>"
     "<camera><name>Existing\t</name><address>10.0.0.4</address></camera>",
     {kNameEmpty, "+a b|10.0.0.2|2222|80|||0",
      "Can't add a server because a name already exists.\n - address: 10.0.0.3",
      "Can't add a server because a name already exists.\n - address: 10.0.0.4"}},
    {"entities decoded",
     "<camera><name>A &amp; B</name><address>10.0.0.1</address><password>&lt;&quot;&gt;"
     "</password></camera>",
     {"+A & B|10.0.0.1|2222|80||<\">|0"}},
};

class CameraImportCases : public ::testing::TestWithParam<ImportCase> {};

TEST_P(CameraImportCases, DecidesEveryCamera) {
    const ImportCase& c = GetParam();
    ServerList list;
    // The duplicate rows and the "Existing\t" row depend on this name and address, so change them
    // together.
    AddServer(list, Fields("Existing", "192.168.1.50", "2222", "80", "admin", "9876", 0));
    const CameraImport import = ParseCameraList(Document(c.cameras), list);
    // Refused cameras don't change the status: a document whose cameras all end in warnings still
    // counts as read.
    ASSERT_EQ(import.status, CameraImportStatus::Read);
    std::vector<std::string> got;
    for (const CameraImportStep& step : import.steps) {
        got.push_back(Describe(step));
    }
    // Comparing the whole vector also catches steps that are lost, extra or out of order.
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CameraImportCases, ::testing::ValuesIn(kImportCases));

struct StatusCase {
    const char* label;
    std::string document;
    CameraImportStatus status;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) {
    return out << c.label;
}

// Separates two kinds of failure: well-formed XML without a usable camera list gives NoCameras,
// while content that doesn't parse gives LoadFailed. The binary row passes its length of 20
// explicitly, because a string built from the bare literal would end at the first NUL, after 8
// bytes.
const StatusCase kStatusCases[] = {
    {"document element not root",
     "<list><camera_list><camera><name>a</name><address>10.0.0.1</address></camera>"
     "</camera_list></list>",
     CameraImportStatus::NoCameras},
    {"root without camera_list", "<root><export_info/></root>", CameraImportStatus::NoCameras},
    {"camera_list without camera", "<root><camera_list><cam/></camera_list></root>",
     CameraImportStatus::NoCameras},
    {"only the first camera_list",
     "<root><camera_list/><camera_list><camera><name>a</name><address>10.0.0.1</address>"
     "</camera></camera_list></root>",
     CameraImportStatus::NoCameras},
    {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe<\x01", 20),
     CameraImportStatus::LoadFailed},
    {"empty file", "", CameraImportStatus::LoadFailed},
    {"not closed", "<root><camera_list>", CameraImportStatus::LoadFailed},
};

class CameraImportStatusCases : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CameraImportStatusCases, EndsAsExpected) {
    ServerList list;
    const CameraImport import = ParseCameraList(GetParam().document, list);
    EXPECT_EQ(import.status, GetParam().status);
    // A status other than Read must come without steps, so that nothing from a rejected document
    // can be added.
    EXPECT_TRUE(import.steps.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CameraImportStatusCases, ::testing::ValuesIn(kStatusCases));

// The limit is inclusive and applies to the document as a whole. Four cameras against a limit of 3
// yield no steps at all, not the first three; with a limit of 4 all four are read.
TEST(CameraList, TooManyCamerasImportsNothing) {
    std::string cameras;
    for (int i = 0; i < 4; ++i) {
        cameras += "<camera><name>c" + std::to_string(i) + "</name><address>10.0.0." +
                   std::to_string(i + 1) + "</address></camera>";
    }
    ServerList list;
    CameraListLimits limits;
    limits.maxCameras = 3;
    const CameraImport import = ParseCameraList(Document(cameras), list, limits);
    EXPECT_EQ(import.status, CameraImportStatus::TooManyCameras);
    EXPECT_TRUE(import.steps.empty());
    limits.maxCameras = 4;
    EXPECT_EQ(ParseCameraList(Document(cameras), list, limits).steps.size(), 4u);
}

TEST(CameraList, DeepNestingIsReadWithoutRecursion) {
    // Deep enough to overflow the stack of a parser that recurses per element: at just 50 bytes a
    // level, 200000 levels need 10 MB, more than the 8 MB a Linux main thread usually gets.
    const int depth = 200000;
    std::string name;
    for (int i = 0; i < depth; ++i) {
        name += "<x>";
    }
    name += "deep";
    for (int i = 0; i < depth; ++i) {
        name += "</x>";
    }
    ServerList list;
    const CameraImport import = ParseCameraList(
        Document("<camera><name>" + name + "</name><address>10.0.0.1</address></camera>"), list);
    ASSERT_EQ(import.steps.size(), 1u);
    EXPECT_EQ(import.steps[0].server.serverName, "deep");
}

class CameraListFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/cameralist-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // A test may leave the folder read-only, and an ordinary user couldn't delete the files in
        // it then.
        chmod(folder_.c_str(), 0700);
        std::filesystem::remove_all(folder_);
    }
    std::string folder_;
};

TEST_F(CameraListFiles, FileTooLargeIsNotRead) {
    const std::string path = folder_ + "/big.xml";
    // 5000 spaces plus the surrounding markup give a file above 4096 and below 8192 bytes, between
    // the two limits tried here. The temporary stream is closed at the end of this statement, so
    // the content is on file before the read. The second read gets past the size check and ends in
    // NoCameras, as the list holds only blanks.
    std::ofstream(path) << Document(std::string(5000, ' '));
    ServerList list;
    CameraListLimits limits;
    limits.maxFileBytes = 4096;
    EXPECT_EQ(ReadCameraListFile(path, list, limits).status, CameraImportStatus::FileTooLarge);
    limits.maxFileBytes = 8192;
    EXPECT_EQ(ReadCameraListFile(path, list, limits).status, CameraImportStatus::NoCameras);
}

// A FIFO under the chosen name is refused at once; before, the import waited for a writer.
TEST_F(CameraListFiles, FifoOrDeviceIsRefusedWithoutWaiting) {
    const std::string fifo = folder_ + "/cameras.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ServerList list;
    // Opening a FIFO for reading normally blocks until a writer appears, so the import runs on
    // another thread and the test can give up waiting.
    auto read = std::async(std::launch::async, [&] { return ReadCameraListFile(fifo, list); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked open go on, so the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
        ADD_FAILURE() << "the import waited on the FIFO";
    }
    EXPECT_EQ(read.get().status, CameraImportStatus::LoadFailed);
    // This device opens at once but has no end, so a check against blocking alone wouldn't cover
    // it.
    EXPECT_EQ(ReadCameraListFile("/dev/zero", list).status, CameraImportStatus::LoadFailed);
}

TEST_F(CameraListFiles, MissingFileFailsToLoad) {
    ServerList list;
    EXPECT_EQ(ReadCameraListFile(folder_ + "/none.xml", list).status,
              CameraImportStatus::LoadFailed);
    // The path of a folder exists but has no content to read as a file, and has to end the same
    // way.
    EXPECT_EQ(ReadCameraListFile(folder_, list).status, CameraImportStatus::LoadFailed);
}

TEST_F(CameraListFiles, WrittenFileIsPrivateAndReadsBack) {
    const std::string path = folder_ + "/list.xml";
    const std::vector<ServerUserFields> servers = {
        Fields("A", "10.0.0.1", "2222", "80", "admin", "secret", 1)};
    std::string error;
    ASSERT_TRUE(WriteCameraListFile(path, servers, &error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The export holds passwords as plain text, so nobody but the owner may read it. A file
    // created with the usual 0666 under umask 022 would be 0644 and fail here. The mask removes
    // the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ServerList list;
    const CameraImport import = ReadCameraListFile(path, list);
    ASSERT_EQ(import.steps.size(), 1u);
    EXPECT_TRUE(SameFields(import.steps[0].server, servers[0]));
}

// Runs the attempt as an unprivileged user when the test runs as root (root writes into
// read-only folders); -1 when that is not possible.
int AsUnprivilegedUser(const std::string& folder, const std::function<int()>& attempt) {
    // Permissions already apply to an ordinary user, so the attempt can run in this process.
    if (geteuid() != 0) {
        return attempt();
    }
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        // The result travels back as the exit status, so an attempt has to return 0 to 254; 255 is
        // reserved for "couldn't run". The access check covers a folder the new user can't enter.
        // _exit skips the exit handlers and buffered output inherited from the test process, which
        // would otherwise run or print twice.
        _exit(dropped && access(folder.c_str(), X_OK) == 0 ? attempt() : 255);
    }
    int status = 0;
    // A failed fork has to be ruled out first, since waitpid with -1 would wait for any child.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(CameraListFiles, WriteIntoReadOnlyFolderFailsAndWritesNothing) {
    const std::string path = folder_ + "/list.xml";
    const std::string old = "old list";
    std::ofstream(path) << old;
    // Readable for the unprivileged user whatever the umask was, but writable for the owner alone.
    chmod(path.c_str(), 0644);
    // Blocks creating, renaming and deleting entries in the folder. In a run without root the user
    // still owns list.xml and could overwrite it in place, so the failure expected below also
    // demands that the writer doesn't do that.
    ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
    const int result = AsUnprivilegedUser(folder_, [&path] {
        std::string error;
        // Tries to replace a file that exists, then to create one that doesn't. Both have to fail,
        // as a single success makes the result 1.
        const bool ok =
            WriteCameraListFile(path, {}, &error) || WriteCameraListFile(path + ".new", {}, &error);
        return ok ? 1 : error.empty() ? 2 : 0;
    });
    chmod(folder_.c_str(), 0700);
    if (result < 0) {
        GTEST_SKIP() << "no unprivileged user can reach " << folder_;
    }
    EXPECT_EQ(result, 0) << "1: written, 2: failed without a reason";
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    struct stat info {};
    EXPECT_NE(stat((path + ".new").c_str(), &info), 0);
    // Exactly one entry, the old list, may remain; a temporary file left behind by a failed write
    // would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
