// A camera's stream address ("quevo://10.0.0.5:2222//video1+audio1", "rtsp://user:pw@cam:554/")
// split into type, host, port, transport and channel. Pure functions on text, safe on any
// thread. Texts are UTF-8 (the locale's ANSI form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum StreamAddressType : int32_t {
    StreamQuevo = 0, // the device protocol, also any address without a known scheme
    StreamToa = 1,
    StreamRtsp = 2,
    StreamOnvif = 3,
};

// 2222, 400, 554 and 80 by type.
int32_t DefaultStreamPort(StreamAddressType type);

// Longest address in bytes the parser takes; a longer one is refused.
constexpr size_t kMaxStreamAddressBytes = 255;

// 1 when the address could be split, then all five out-values are set: the host (lower case
// for type 0; for the other types the address itself up to the "//" behind its scheme), the
// port (the type's default when none is given), the transport ("TCP", "UDP", "Multicast" or
// "HTTP") and the channel (1 unless a "video" or "audio" number says otherwise; always 1 for
// rtsp and onvif). 0 when not, with the out-values untouched: an empty host, an address over
// kMaxStreamAddressBytes or holding a zero byte, a port number above 65535 or a channel number
// beyond 32 bits.
int ParseStreamAddress(std::string_view address, StreamAddressType& type, std::string& host,
                       int32_t& port, std::string& transport, int32_t& channel);

// The position just behind the first occurrence of the token in the text (letter case
// ignored, ASCII), with the blanks that follow it skipped; none when the token does not occur.
std::optional<size_t> FindAfterToken(std::string_view text, std::string_view token);
