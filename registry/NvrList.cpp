/*
 * Builds the recorder's server list as one XML string and passes it to the atomic file writer. It
 * works on copied user fields, so it takes neither the list's lock nor a record's. The text is
 * finished before any writing starts, and an empty vector still gives a complete document with an
 * empty server_list.
 */
#include "registry/NvrList.h"

#include "platform/AtomicFile.h"
#include "registry/XmlText.h"

std::string BuildNvrListText(const std::vector<ServerUserFields>& servers) {
    std::string text = "<?xml version=\"1.0\"?>\r\n<root>\r\n<STREAMER>\r\n<server_list>\r\n";
    int id = 0;
    for (const ServerUserFields& server : servers) {
        text += "<server id=\"";
        text += std::to_string(++id);
        text += "\" tcfid=\"0\" bias=\"720\">\r\n<name>";
        text += XmlEscapedText(server.serverName);
        text += "</name>\r\n<connection_state>1</connection_state>\r\n<group>Orvane "
                "Manager</group>\r\n<address>quevo://";
        text += XmlEscapedText(server.address);
        text += ":";
        text += XmlEscapedText(server.basePort);
        text +=
            "//video1+audio1</address>\r\n<use_backward_audio>1</use_backward_audio>\r\n<ptz>1</"
            "ptz>\r\n<login>";
        text += XmlEscapedText(server.loginId);
        text += "</login>\r\n<pass>";
        text += XmlEscapedText(server.password);
        text += "</pass>\r\n<users><user name=\"admin\" avail=\"1\"/></users>\r\n</server>\r\n";
    }
    text += "</server_list>\r\n</STREAMER>\r\n</root>";
    return text;
}

bool WriteNvrListFile(const std::string& path, const std::vector<ServerUserFields>& servers,
                      std::string* error) {
    return platform::WriteFileAtomically(path, BuildNvrListText(servers), error, 0600);
}
