// The stream-address parser: scheme family and transport first, then host and port behind the
// scheme, then the channel number behind "video" or "audio". All tests look for substrings
// anywhere in the lower-cased text, not only at its start.
#include "registry/StreamAddress.h"

#include <limits>

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The leading decimal digits of text from `from` on, saturated just above `limit` so that any
// number of digits is read without overflow; `digits` counts them.
uint64_t ReadDecimal(const std::string& text, size_t from, uint64_t limit, size_t& digits) {
    uint64_t value = 0;
    digits = 0;
    for (size_t i = from; i < text.size() && IsDigit(text[i]); ++i, ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > limit) {
            value = limit + 1;
        }
    }
    return value;
}

struct Scheme {
    StreamAddressType type;
    const char* transport;
};

// Step one: the first family whose scheme occurs wins. The toa transports are cut off the
// working text, so they play no role in host, port or channel.
Scheme FindScheme(std::string& work) {
    if (Contains(work, "quevo://") || Contains(work, "quevo-multicast://") ||
        Contains(work, "quevo-udp://")) {
        const char* transport = Contains(work, "quevo-multicast") ? "Multicast"
                                : Contains(work, "quevo-udp")     ? "UDP"
                                                                  : "TCP";
        return {StreamQuevo, transport};
    }
    if (Contains(work, "toa://")) {
        const char* transport = "TCP";
        if (size_t cut = work.find("//udp"); cut != std::string::npos) {
            transport = "UDP";
            work.resize(cut);
        }
        if (size_t cut = work.find("//multicast"); cut != std::string::npos) {
            transport = "Multicast";
            work.resize(cut);
        }
        return {StreamToa, transport};
    }
    for (const auto& [name, type] :
         {std::pair<std::string_view, StreamAddressType>{"rtsp", StreamRtsp},
          {"onvif", StreamOnvif}}) {
        const std::string plain = std::string(name) + "://";
        const std::string udp = std::string(name) + "-udp://";
        const std::string multicast = std::string(name) + "-multicast://";
        const std::string http = std::string(name) + "-http://";
        if (Contains(work, plain) || Contains(work, udp) || Contains(work, multicast) ||
            Contains(work, http)) {
            const char* transport = "TCP";
            if (Contains(work, udp)) {
                transport = "UDP";
            }
            if (Contains(work, multicast)) {
                transport = "Multicast";
            }
            if (Contains(work, http)) {
                transport = "HTTP";
            }
            return {type, transport};
        }
    }
    return {StreamQuevo, "TCP"};
}

// The number at the start of the text behind the token, when that text is not empty.
std::optional<int64_t> ChannelBehind(const std::string& work, std::string_view token) {
    const std::optional<size_t> rest = FindAfterToken(work, token);
    if (!rest || *rest >= work.size()) {
        return std::nullopt;
    }
    size_t digits = 0;
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int64_t>(ReadDecimal(work, *rest, limit, digits));
}

} // namespace

int32_t DefaultStreamPort(StreamAddressType type) {
    switch (type) {
    case StreamToa:
        return 400;
    case StreamRtsp:
        return 554;
    case StreamOnvif:
        return 80;
    case StreamQuevo:
        break;
    }
    return 2222;
}

std::optional<size_t> FindAfterToken(std::string_view text, std::string_view token) {
    if (token.size() > text.size()) {
        return std::nullopt;
    }
    for (size_t start = 0; start + token.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < token.size() && LowerAscii(text[start + i]) == LowerAscii(token[i])) {
            ++i;
        }
        if (i == token.size()) {
            size_t behind = start + token.size();
            while (behind < text.size() && text[behind] == ' ') {
                ++behind;
            }
            return behind;
        }
    }
    return std::nullopt;
}

int ParseStreamAddress(std::string_view address, StreamAddressType& type, std::string& host,
                       int32_t& port, std::string& transport, int32_t& channel) {
    if (address.size() > kMaxStreamAddressBytes || address.find('\0') != std::string_view::npos) {
        return 0;
    }
    std::string work(address);
    for (char& c : work) {
        c = LowerAscii(c);
    }
    const Scheme scheme = FindScheme(work);
    if (size_t behind = work.find("://"); behind != std::string::npos) {
        work.erase(0, behind + 3);
    }

    int32_t foundPort = DefaultStreamPort(scheme.type);
    const size_t slash = work.find('/');
    size_t colon = work.find(':');
    if (scheme.type == StreamRtsp) {
        if (size_t at = work.find('@'); at != std::string::npos) {
            colon = work.find(':', at + 1);
        }
    }
    std::string foundHost;
    if (slash == std::string::npos && colon == std::string::npos) {
        foundHost = work;
    } else if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        foundHost = work.substr(0, colon);
        size_t digits = 0;
        const uint64_t number = ReadDecimal(work, colon + 1, 65535, digits);
        const size_t end = colon + 1 + digits;
        const bool ended = end == work.size() || work[end] == '/';
        if (digits > 0 && ended) {
            if (number > 65535) {
                return 0;
            }
            if (number != 0) {
                foundPort = static_cast<int32_t>(number);
            }
        }
    } else {
        foundHost = work.substr(0, slash);
    }
    if (foundHost.empty()) {
        return 0;
    }

    int64_t foundChannel = 1;
    if (std::optional<int64_t> number = ChannelBehind(work, "video")) {
        foundChannel = *number;
    } else if (std::optional<int64_t> audio = ChannelBehind(work, "audio")) {
        foundChannel = *audio;
    }
    if (scheme.type == StreamRtsp || scheme.type == StreamOnvif) {
        foundChannel = 1;
    } else if (foundChannel > std::numeric_limits<int32_t>::max()) {
        return 0;
    }

    if (scheme.type != StreamQuevo) {
        foundHost = std::string(address);
        if (size_t schemeEnd = address.find("://"); schemeEnd != std::string_view::npos) {
            if (size_t cut = address.find("//", schemeEnd + 3); cut != std::string_view::npos) {
                foundHost.resize(cut);
            }
        }
    }
    type = scheme.type;
    host = std::move(foundHost);
    port = foundPort;
    transport = scheme.transport;
    channel = static_cast<int32_t>(foundChannel);
    return 1;
}
