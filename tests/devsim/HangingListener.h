// A device that hangs every connect: a loopback listener that never accepts, its accept queue
// filled, so a further connect's opening is dropped and the connect waits for its time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace devsim {

class HangingListener {
  public:
    HangingListener() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listen_, 0) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            throw std::runtime_error("hanging listener: no listening socket");
        }
        port_ = ntohs(address.sin_port);
        // Connects complete until the queue is full; the first one that does not shows it is.
        for (int i = 0; i < kMaxFillers && !hangs_; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (filler < 0) {
                break;
            }
            fillers_.push_back(filler);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd ready{filler, POLLOUT, 0};
            hangs_ = poll(&ready, 1, kFillWaitMs) == 0;
        }
        if (!hangs_) {
            Close();
            throw std::runtime_error("hanging listener: the accept queue does not fill");
        }
    }
    ~HangingListener() { Close(); }
    HangingListener(const HangingListener&) = delete;
    HangingListener& operator=(const HangingListener&) = delete;

    int Port() const { return port_; }

  private:
    static constexpr int kMaxFillers = 64;
    static constexpr int kFillWaitMs = 300;

    void Close() {
        for (int filler : fillers_) {
            close(filler);
        }
        fillers_.clear();
        if (listen_ >= 0) {
            close(listen_);
            listen_ = -1;
        }
    }

    int listen_ = -1;
    int port_ = 0;
    bool hangs_ = false;
    std::vector<int> fillers_;
};

} // namespace devsim
