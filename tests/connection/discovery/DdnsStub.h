// A small DDNS server on 127.0.0.1 for the client's tests: records each form POST and answers
// with a set reply, or holds the connection without a word.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DdnsStub {
  public:
    struct Request {
        std::string head; // request line and headers, each ending in CR LF
        std::string body; // Content-Length bytes after the blank line
    };

    ~DdnsStub() { Stop(); }

    // Listens on 127.0.0.1:`port` (0: any free port); false when it cannot.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return port_; }

    void SetReply(const std::string& reply);
    void SetSilent(bool silent); // accept, read, never answer
    std::vector<Request> Requests() const;

  private:
    void Run();
    void Serve(int fd);

    mutable std::mutex lock_;
    std::string reply_ = "HTTP/1.0 200 OK\r\n\r\nRespond=1\r\n";
    bool silent_ = false;
    std::vector<Request> requests_;
    uint16_t port_ = 0;
    int listen_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};
