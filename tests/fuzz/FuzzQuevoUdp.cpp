// The UDP media reassembly: any run of datagrams (each a 16-bit length and its bytes in the
// input) assembles frames within their bounds.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "quevo/src/quevo_dat_frame.h"

using namespace quevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
        return 0;
    }
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    dat_udp_stream_t st{};
    if (dat_udp_stream_init(&st, 'V') != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    size_t pos = 0;
    while (pos + 2 <= size) {
        const size_t length = static_cast<size_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        const size_t n = length < size - pos ? length : size - pos;
        if (::send(pair[0], data + pos, n, MSG_NOSIGNAL) < 0) {
            // The socket's queue is full: let the receiver take what waits.
            while (dat_r_recv_packet_udp(pair[1], &st) == 0) {
            }
            ::send(pair[0], data + pos, n, MSG_NOSIGNAL);
        }
        pos += n;
    }
    for (int turns = 0; turns < 1000; ++turns) {
        const int r = dat_r_recv_packet_udp(pair[1], &st);
        if (r == 0 && (st.pack_header.size < 0 || st.pack_header.size > MAX_FRAME_SIZE)) {
            __builtin_trap();
        }
        if (r != 0) {
            break;
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    dat_udp_stream_free(&st);
    return 0;
}
