// Stream-address parser: scheme families and their transports, host and port, channel.
#include "registry/StreamAddress.h"

#include <cctype>

namespace {

// The search covers the whole text, not just its start, so ParseStreamAddress recognises a scheme
// wherever it stands.
bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The port used when the address gives none or gives 0; 2222 serves quevo addresses and those
// without a known scheme.
int32_t DefaultPort(StreamAddressType type) {
    switch (type) {
    case StreamAddressToa:
        return 400;
    case StreamAddressRtsp:
        return 554;
    case StreamAddressOnvif:
        return 80;
    default:
        return 2222;
    }
}

// Decimal digits at the start of text, saturated at INT32_MAX; count of digits in *used.
int64_t LeadingNumber(std::string_view text, size_t* used) {
    int64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Growth stops once value has passed INT32_MAX, so it never exceeds 2147483647 * 10 + 9,
        // which int64_t holds easily. The loop still runs to the last digit, because callers use
        // the count to see what follows the number.
        if (value <= INT32_MAX) {
            value = value * 10 + (text[i] - '0');
        }
    }
    *used = i;
    // One above INT32_MAX marks an overflow, so a caller can tell it from an exact 2147483647.
    return value > INT32_MAX ? int64_t{INT32_MAX} + 1 : value;
}

// The family's transport by its scheme variants; a later match overrides an earlier one.
std::string VariantTransport(std::string_view text, std::string_view scheme) {
    std::string transport = "TCP";
    const std::string base(scheme);
    if (Contains(text, base + "-udp://")) {
        transport = "UDP";
    }
    if (Contains(text, base + "-multicast://")) {
        transport = "Multicast";
    }
    if (Contains(text, base + "-http://")) {
        transport = "HTTP";
    }
    return transport;
}

// Accepts the plain scheme and the same variants that VariantTransport maps. A variant added to
// only one of the two would either be taken for a quevo address or be reported as TCP.
bool HasFamily(std::string_view text, std::string_view scheme) {
    const std::string base(scheme);
    return Contains(text, base + "://") || Contains(text, base + "-udp://") ||
           Contains(text, base + "-multicast://") || Contains(text, base + "-http://");
}

} // namespace

size_t FindAfterToken(std::string_view text, std::string_view token) {
    if (token.size() > text.size()) {
        return std::string_view::npos;
    }
    for (size_t i = 0; i + token.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < token.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                       std::tolower(static_cast<unsigned char>(token[k]))) {
            ++k;
        }
        if (k == token.size()) {
            size_t pos = i + k;
            while (pos < text.size() && text[pos] == ' ') {
                ++pos;
            }
            // May equal text.size() when nothing follows the token, so the caller has to test it
            // before reading there.
            return pos;
        }
    }
    return std::string_view::npos;
}

int ParseStreamAddress(std::string_view address, StreamAddressType* type, std::string* host,
                       int32_t* port, std::string* transport, int32_t* channel) {
    if (address.size() > kStreamAddressMaxBytes) {
        return 0;
    }
    std::string text(address);
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    StreamAddressType foundType = StreamAddressQuevo;
    std::string foundTransport = "TCP";
    // The families are tried in this order and the first match decides; without a match the type
    // stays quevo over TCP.
    if (Contains(text, "quevo://") || Contains(text, "quevo-multicast://") ||
        Contains(text, "quevo-udp://")) {
        if (Contains(text, "quevo-multicast")) {
            foundTransport = "Multicast";
        } else if (Contains(text, "quevo-udp")) {
            foundTransport = "UDP";
        }
    } else if (Contains(text, "toa://")) {
        foundType = StreamAddressToa;
        // In this family the transport is a suffix. It is cut off with all that follows, so the
        // later steps see only host, port and channel.
        if (size_t cut = text.find("//udp"); cut != std::string::npos) {
            foundTransport = "UDP";
            text.resize(cut);
        }
        if (size_t cut = text.find("//multicast"); cut != std::string::npos) {
            foundTransport = "Multicast";
            text.resize(cut);
        }
    } else if (HasFamily(text, "rtsp")) {
        foundType = StreamAddressRtsp;
        foundTransport = VariantTransport(text, "rtsp");
    } else if (HasFamily(text, "onvif")) {
        foundType = StreamAddressOnvif;
        foundTransport = VariantTransport(text, "onvif");
    }

    // The scheme has to go first, or its own colon and slashes would be taken for the port mark
    // and the start of the path.
    if (size_t scheme = text.find("://"); scheme != std::string::npos) {
        text.erase(0, scheme + 3);
    }
    int32_t foundPort = DefaultPort(foundType);

    const size_t slash = text.find('/');
    size_t colon = text.find(':');
    // Credentials may hold a colon of their own. In "user:pw@cam:8554/live" the search restarts
    // behind the @ and finds the colon at 11, not the one at 4.
    if (foundType == StreamAddressRtsp) {
        const size_t at = text.find('@');
        if (at != std::string::npos) {
            colon = text.find(':', at + 1);
        }
    }
    std::string foundHost;
    if (slash == std::string::npos && colon == std::string::npos) {
        if (text.empty()) {
            return 0;
        }
        foundHost = text;
    } else if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        foundHost = text.substr(0, colon);
        size_t used = 0;
        const std::string_view after = std::string_view(text).substr(colon + 1);
        const int64_t number = LeadingNumber(after, &used);
        // The digits must reach the end or a slash to count as a port. "cam:80x" and "cam:0" keep
        // the family's default, while "cam:70000" is refused.
        const bool ends = used == after.size() || after[used] == '/';
        if (used > 0 && ends && number > 65535) {
            return 0;
        }
        if (used > 0 && ends && number > 0) {
            foundPort = static_cast<int32_t>(number);
        }
    } else {
        foundHost = text.substr(0, slash);
    }
    if (foundHost.empty()) {
        return 0;
    }

    int32_t foundChannel = 1;
    if (foundType == StreamAddressQuevo || foundType == StreamAddressToa) {
        // Video is tried before audio, so "//video3+audio5" gives channel 3. A token at the very
        // end of the text is passed over, and without a usable one the channel stays 1.
        for (std::string_view token : {"video", "audio"}) {
            const size_t rest = FindAfterToken(text, token);
            if (rest != std::string_view::npos && rest < text.size()) {
                size_t used = 0;
                const int64_t number = LeadingNumber(std::string_view(text).substr(rest), &used);
                foundChannel = static_cast<int32_t>(number > INT32_MAX ? INT32_MAX : number);
                break;
            }
        }
    }

    if (foundType != StreamAddressQuevo) {
        foundHost = std::string(address);
        if (size_t scheme = foundHost.find("://"); scheme != std::string::npos) {
            if (size_t end = foundHost.find("//", scheme + 3); end != std::string::npos) {
                foundHost.resize(end);
            }
        }
    }
    *type = foundType;
    *host = foundHost;
    *port = foundPort;
    *transport = foundTransport;
    *channel = foundChannel;
    return 1;
}
