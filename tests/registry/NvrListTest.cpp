/*
 * Checks the XML text that BuildNvrListText produces from user fields, and the escaping that
 * XmlEscapedText applies to a single value. Fields builds the input entries, which then go through
 * the builder in three ways: compared byte for byte, with an empty list, and parsed again with
 * pugixml so that the values read back can be compared with those put in. A separate table
 * exercises the escaping alone, including control characters and malformed UTF-8.
 */
#include "registry/NvrList.h"
#include "registry/XmlText.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace {

ServerUserFields Fields(const std::string& name, const std::string& address,
                        const std::string& basePort, const std::string& login,
                        const std::string& password) {
    ServerUserFields fields;
    fields.serverName = name;
    fields.address = address;
    fields.basePort = basePort;
    fields.httpPort = "80";
    fields.loginId = login;
    fields.password = password;
    return fields;
}

TEST(NvrList, FileByteForByte) {
    const std::vector<ServerUserFields> servers = {
        Fields("Gate", "192.168.0.10", "2222", "admin", "9876"),
        Fields("R&D <lab> \"2\"", "cam.example", "3000", "op", "a&b<c>\"d"),
    };
    // Server ids count from 1 in the order of the vector, lines end in CRLF, and nothing follows
    // the closing root tag. The name in the users line stays "admin" even for the second server,
    // which logs in as "op".
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n<root>\r\n<STREAMER>\r\n<server_list>\r\n"
        "<server id=\"1\" tcfid=\"0\" bias=\"720\">\r\n<name>Gate</name>\r\n"
        "<connection_state>1</connection_state>\r\n<group>Orvane Manager</group>\r\n"
        "<address>quevo://192.168.0.10:2222//video1+audio1</address>\r\n"
        "<use_backward_audio>1</use_backward_audio>\r\n<ptz>1</ptz>\r\n<login>admin</login>\r\n"
        "<pass>9876</pass>\r\n<users><user name=\"admin\" avail=\"1\"/></users>\r\n</server>\r\n"
        "<server id=\"2\" tcfid=\"0\" bias=\"720\">\r\n"
        "<name>R&amp;D &lt;lab&gt; &quot;2&quot;</name>\r\n"
        "<connection_state>1</connection_state>\r\n<group>Orvane Manager</group>\r\n"
        "<address>quevo://cam.example:3000//video1+audio1</address>\r\n"
        "<use_backward_audio>1</use_backward_audio>\r\n<ptz>1</ptz>\r\n<login>op</login>\r\n"
        "<pass>a&amp;b&lt;c&gt;&quot;d</pass>\r\n<users><user name=\"admin\" avail=\"1\"/></users>"
        "\r\n</server>\r\n"
        "</server_list>\r\n</STREAMER>\r\n</root>";
    EXPECT_EQ(BuildNvrListText(servers), expected);
}

TEST(NvrList, NoServersGiveHeadAndTail) {
    EXPECT_EQ(BuildNvrListText({}), "<?xml version=\"1.0\"?>\r\n<root>\r\n<STREAMER>\r\n"
                                    "<server_list>\r\n</server_list>\r\n</STREAMER>\r\n</root>");
}

TEST(NvrList, ValuesComeBackWhenReadAsXml) {
    const std::vector<ServerUserFields> servers = {
        Fields("a&b<c>\"d'e\tf", "10.0.0.1", "2222", "x<y", "p\"q&"),
        Fields("ctl\x01\x08\x1f name", "10.0.0.2", "2222", "line\rend", "bad\xff\xfe"),
    };
    pugi::xml_document document;
    const std::string text = BuildNvrListText(servers);
    // Stops the test if the text is not well-formed; one raw control character or unescaped "<" in
    // a value would be enough for that.
    ASSERT_TRUE(document.load_buffer(text.data(), text.size()));
    const pugi::xpath_node_set nodes = document.select_nodes("/root/STREAMER/server_list/server");
    ASSERT_EQ(nodes.size(), 2u);
    pugi::xml_node first = nodes[0].node();
    EXPECT_STREQ(first.attribute("id").value(), "1");
    EXPECT_STREQ(first.child("name").text().get(), "a&b<c>\"d'e\tf");
    EXPECT_STREQ(first.child("login").text().get(), "x<y");
    EXPECT_STREQ(first.child("pass").text().get(), "p\"q&");
    pugi::xml_node second = nodes[1].node();
    EXPECT_STREQ(second.child("name").text().get(), "ctl name");
    // An XML parser turns a raw carriage return into a line feed, so this value survives only
    // because it is written as a character reference.
    EXPECT_STREQ(second.child("login").text().get(), "line\rend");
    EXPECT_STREQ(second.child("pass").text().get(), "bad\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct XmlTextCase {
    std::string text;
    std::string escaped;
};

TEST(XmlText, EscapesAndCleans) {
    // The nul case passes its length of 6, since a plain literal would end at the zero byte.
    // Malformed input yields one replacement character per bad byte, so the three surrogate bytes
    // give three, whereas U+FFFE is correctly encoded but not allowed in XML and gives one for its
    // three bytes.
    const XmlTextCase cases[] = {
        {"plain", "plain"},
        {"&<>\"'", "&amp;&lt;&gt;&quot;'"},
        {"tab\tline\ncr\r", "tab\tline\ncr&#13;"},
        {std::string("nul\0x\x7f", 6), "nulx\x7f"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                         // U+FFFE
    };
    for (const XmlTextCase& c : cases) {
        EXPECT_EQ(XmlEscapedText(c.text), c.escaped) << c.text;
    }
}

} // namespace
