// Splits a camera's stream address ("quevo://10.0.0.5:2222//video1+audio1", "rtsp://...") into
// its type, host, port, transport and channel. A pure function on text, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum StreamAddressType : int32_t {
    StreamAddressQuevo = 0, // the device protocol, also any address without a known scheme
    StreamAddressToa = 1,
    StreamAddressRtsp = 2,
    StreamAddressOnvif = 3,
};

// Longest address taken, in bytes; a longer one is refused.
constexpr size_t kStreamAddressMaxBytes = 255;

// 1 when the address could be split, all five out-values set; 0 when not (out-values
// untouched): empty text after the scheme, empty host, a port number above 65535, or an
// address longer than kStreamAddressMaxBytes. For type 0 the host is in lower case; for the
// other types it is the input's scheme and host part as written.
int ParseStreamAddress(std::string_view address, StreamAddressType* type, std::string* host,
                       int32_t* port, std::string* transport, int32_t* channel);

// Position just behind the first occurrence of token in text (letter case ignored), blanks
// after it skipped; npos when there is none.
size_t FindAfterToken(std::string_view text, std::string_view token);
