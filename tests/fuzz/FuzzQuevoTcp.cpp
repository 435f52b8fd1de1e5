// The TCP data framing: any byte stream on a data connection is cut into pieces within their
// bounds, whatever the headers claim.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quevo/src/quevo_dat_frame.h"

using namespace quevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return 0;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    dat_tcp_stream_t st{};
    if (dat_tcp_stream_init(&st) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    size_t sent = 0;
    bool open = true;
    for (int turns = 0; turns < 100000; ++turns) {
        if (sent < size) {
            const ssize_t n = ::send(pair[0], data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
        } else if (open) {
            ::close(pair[0]); // the end of the stream reads as a closed connection
            open = false;
        }
        const int r = dat_r_recv_packet(pair[1], &st, 1, 0);
        if (r == 0 && (st.pack_header.size < 0 || st.pack_header.size > MAX_FRAME_SIZE)) {
            __builtin_trap();
        }
        if (r == -1) {
            break;
        }
    }
    if (open) {
        ::close(pair[0]);
    }
    ::close(pair[1]);
    dat_tcp_stream_free(&st);
    return 0;
}
