// A bare console side for the simulator's own tests: four raw connections and framed messages,
// so that the simulator is checked without the protocol library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace devsim {

class TestClient {
  public:
    struct Message {
        uint32_t start = 0;
        uint32_t id = 0;
        std::vector<uint8_t> body;
    };

    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Opens up to `count` connections in order; returns how many connected, each within
    // `timeoutMs`. The errno of the first failure is kept in lastError.
    int Connect(uint16_t port, int count = 4, int timeoutMs = 3000);
    // Connect and CMD_ACCEPT_ME.
    bool Open(uint16_t port, uint32_t peerUni = 0x5EED);
    void Close();

    bool Send(int conn, uint32_t id, const std::vector<uint8_t>& body);
    // Next message on connection `conn`; false on time-out or when the device closed it.
    bool Read(int conn, Message* out, int timeoutMs = 5000);
    // Sends on the request connection and reads messages there until one with `id` comes.
    bool Command(uint32_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply,
                 int timeoutMs = 5000);
    // Next media packet (40-byte header and payload) on data connection `conn`.
    bool ReadMedia(int conn, std::vector<uint8_t>* packet, int timeoutMs = 5000);
    // Reads the device's own connection until a message with `id` comes.
    bool WaitDeviceMessage(uint32_t id, std::vector<uint8_t>* body, int timeoutMs = 5000);
    // True once the device has closed the request connection.
    bool WaitClosed(int timeoutMs = 5000);

    int lastError = 0;

  private:
    bool ReadExact(int fd, uint8_t* out, size_t size, int timeoutMs);
    int fds_[4] = {-1, -1, -1, -1};
};

} // namespace devsim
