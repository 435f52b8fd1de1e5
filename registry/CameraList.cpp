// Camera-list export and import over pugixml, with XPath selection of the document's parts.
#include "registry/CameraList.h"

#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "registry/KdxFile.h"
#include "registry/StreamAddress.h"
#include "registry/XmlText.h"

namespace {

// The document receives a copy of the text, and pugixml escapes markup characters such as & and <
// when it saves.
void AppendTextElement(pugi::xml_node parent, const char* name, const std::string& text) {
    parent.append_child(name).text().set(XmlCharacters(text).c_str());
}

// The text of every text and CDATA node below the node, in document order, walked without
// recursion so deep nesting cannot exhaust the stack.
std::string DescendantText(pugi::xml_node node) {
    std::string text;
    pugi::xml_node current = node.first_child();
    while (current && current != node) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
            text += current.value();
        }
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        // Climbs from a last child until an ancestor has a next sibling or the start node is
        // reached, which ends the walk. For <name>a<b>c</b>d</name> it takes a, goes down to c,
        // climbs to b, moves on to d and returns "acd".
        while (current != node && !current.next_sibling()) {
            current = current.parent();
        }
        if (current != node) {
            current = current.next_sibling();
        }
    }
    return text;
}

// The camera's fields by element name; a name that occurs twice keeps its later text.
std::map<std::string, std::string> CameraFields(pugi::xml_node camera) {
    // The query is compiled once and reused. It selects direct children only, so a name element
    // nested deeper in the camera is not taken for the camera's own.
    static const pugi::xpath_query query("name|connection_state|address|login|password|http_port");
    pugi::xpath_node_set nodes = query.evaluate_node_set(camera);
    // A union result need not be in document order; the sort is what makes the later of two equal
    // names overwrite the earlier one.
    nodes.sort();
    std::map<std::string, std::string> fields;
    for (const pugi::xpath_node& found : nodes) {
        fields[found.node().name()] = DescendantText(found.node());
    }
    return fields;
}

// The step's add stays false, which is how the caller tells a refusal from a server to add.
CameraImportStep Refused(std::string warning) {
    CameraImportStep step;
    step.warning = std::move(warning);
    return step;
}

// The checks of one camera, in the order the warnings are given.
class CameraChecker {
  public:
    // Keeps a reference, so the server list must outlive the checker.
    explicit CameraChecker(const ServerList& existing) : existing_(existing) {}

    CameraImportStep Check(const std::map<std::string, std::string>& fields) {
        auto text = [&fields](const char* name) {
            auto found = fields.find(name);
            return found != fields.end() ? found->second : std::string();
        };
        const std::string address = text("address");
        // The name as the configuration keeps it, so that it is still this server's name, and
        // still unique, after the next save and load.
        const std::string name = KdxServerName(text("name"));
        if (address.empty()) {
            return Refused("Failed to import a camera because an address is empty\n");
        }
        if (name.empty()) {
            return Refused("Failed to import a camera because an name is empty\n");
        }
        StreamAddressType type = StreamQuevo;
        std::string host;
        int32_t port = 0;
        std::string transport;
        int32_t channel = 0;
        if (ParseStreamAddress(address, type, host, port, transport, channel) == 0 ||
            host.empty() || port == 0) {
            return Refused("Failed to import a camera because an address is wrong.\n - address: " +
                           address);
        }
        if (type != StreamQuevo) {
            return Refused(
                "Failed to import a camera because a camera type is not ZNC/ZNS\n - address: " +
                address);
        }
        const std::string login = text("login");
        const std::string password = text("password");
        if (login.size() > kMaxLoginBytes || password.size() > kMaxLoginBytes) {
            return Refused("Failed to import a camera because its login ID or password is longer "
                           "than 15 characters.\n - address: " +
                           address);
        }
        if (existing_.FindByAddress(host) || addresses_.count(host) != 0) {
            return Refused("Can't add a server because an address already exists.\n - address: " +
                           host);
        }
        if (existing_.FindByName(name) || names_.count(name) != 0) {
            return Refused("Can't add a server because a name already exists.\n - address: " +
                           host);
        }
        addresses_.insert(host);
        names_.insert(name);
        CameraImportStep step;
        step.add = true;
        step.server.serverName = name;
        step.server.address = host;
        step.server.basePort = std::to_string(port);
        step.server.connectEnabled = text("connection_state") == "1" ? 1 : 0;
        step.server.httpPort = fields.count("http_port") != 0 ? text("http_port") : "80";
        step.server.loginId = login;
        step.server.password = password;
        return step;
    }

  private:
    const ServerList& existing_;
    std::set<std::string> addresses_;
    std::set<std::string> names_;
};

} // namespace

std::string BuildCameraListXml(const std::vector<ServerUserFields>& servers) {
    pugi::xml_document document;
    document.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
    pugi::xml_node root = document.append_child("root");
    root.append_child("export_info").append_child("program").text().set("Orvane Manager");
    pugi::xml_node list = root.append_child("camera_list");
    int id = 0;
    for (const ServerUserFields& server : servers) {
        pugi::xml_node camera = list.append_child("camera");
        camera.append_attribute("id") = ++id;
        AppendTextElement(camera, "name", server.serverName);
        AppendTextElement(camera, "connection_state", server.connectEnabled != 0 ? "1" : "0");
        // The path after the port is fixed. ParseCameraList takes back only the host and port from
        // this text, so nothing of the server is lost by it.
        AppendTextElement(camera, "address",
                          "quevo://" + server.address + ":" + server.basePort + "//video1+audio1");
        AppendTextElement(camera, "http_port", server.httpPort);
        AppendTextElement(camera, "login", server.loginId);
        AppendTextElement(camera, "password", server.password);
    }
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool WriteCameraListFile(const std::string& path, const std::vector<ServerUserFields>& servers,
                         std::string* error) {
    return platform::WriteFileAtomically(path, BuildCameraListXml(servers), error, 0600);
}

CameraImport ParseCameraList(std::string_view document, const ServerList& existing,
                             const CameraListLimits& limits) {
    CameraImport import;
    // Tested before parsing, since load_buffer copies the document and builds a tree on top. A
    // document of exactly maxFileBytes is accepted.
    if (document.size() > limits.maxFileBytes) {
        import.status = CameraImportStatus::FileTooLarge;
        return import;
    }
    pugi::xml_document xml;
    // The extra flag keeps text that is only white space when it is its element's sole child; by
    // default pugixml drops it. A name of one space thus arrives as a space and is not refused as
    // empty.
    if (!xml.load_buffer(document.data(), document.size(),
                         pugi::parse_default | pugi::parse_ws_pcdata_single)) {
        import.status = CameraImportStatus::LoadFailed;
        return import;
    }
    import.status = CameraImportStatus::NoCameras;
    const pugi::xml_node root = xml.select_node("root").node();
    if (!root) {
        return import;
    }
    // Only the first camera_list under the root is used.
    const pugi::xml_node list = root.select_node("./camera_list").node();
    if (!list) {
        return import;
    }
    const pugi::xpath_node_set cameras = list.select_nodes("./camera");
    if (cameras.empty()) {
        return import;
    }
    // Checked before the first camera is examined, so too long a list yields no steps instead of a
    // partial import. With the default limit 10000 cameras pass and 10001 do not.
    if (cameras.size() > limits.maxCameras) {
        import.status = CameraImportStatus::TooManyCameras;
        return import;
    }
    import.status = CameraImportStatus::Read;
    // One checker serves the whole document, because its sets carry the accepted names and hosts
    // from one camera to the next.
    CameraChecker checker(existing);
    for (const pugi::xpath_node& camera : cameras) {
        import.steps.push_back(checker.Check(CameraFields(camera.node())));
    }
    return import;
}

CameraImport ReadCameraListFile(const std::string& path, const ServerList& existing,
                                const CameraListLimits& limits) {
    CameraImport import;
    std::string content;
    switch (platform::ReadRegularFile(path, limits.maxFileBytes, content)) {
    case platform::FileReadStatus::Read:
        return ParseCameraList(content, existing, limits);
    case platform::FileReadStatus::TooLarge:
        import.status = CameraImportStatus::FileTooLarge;
        return import;
    default:
        return import; // missing, unreadable, or no regular file: fails to load
    }
}
