// Building blocks shared by the device command and parameter functions: little-endian request
// bodies and the one place that hands a request to the protocol library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quevo/include/quevo.h"

namespace devapi {

// A protocol instance for a thread that may outlive its starter's wait: the instance's memory
// stays while the hold lasts, so once the instance has stopped the thread's calls fail with
// QUEVO_ERR_INSTANCE. Holds nothing (Get() null) when the instance is missing or stopping.
class InstanceHold {
  public:
    explicit InstanceHold(quevo_instance_t* instance)
        : instance_(quevo_hold(instance) == 0 ? instance : nullptr) {}
    ~InstanceHold() { quevo_unhold(instance_); }
    InstanceHold(InstanceHold&& other) noexcept : instance_(other.instance_) {
        other.instance_ = nullptr;
    }
    InstanceHold(const InstanceHold&) = delete;
    InstanceHold& operator=(const InstanceHold&) = delete;
    InstanceHold& operator=(InstanceHold&&) = delete;
    quevo_instance_t* Get() const { return instance_; }

  private:
    quevo_instance_t* instance_;
};

// A request body of at most N bytes, filled front to back.
template <size_t N> class RequestBody {
  public:
    void Word(uint32_t value) {
        quevo_put_u32(bytes_ + size_, value);
        size_ += 4;
    }
    void Half(uint16_t value) {
        bytes_[size_] = static_cast<uint8_t>(value);
        bytes_[size_ + 1] = static_cast<uint8_t>(value >> 8);
        size_ += 2;
    }
    void Byte(uint8_t value) { bytes_[size_++] = value; }
    void Bytes(const void* data, size_t count) {
        if (count > 0) {
            std::memcpy(bytes_ + size_, data, count);
        }
        size_ += count;
    }
    const uint8_t* Data() const { return bytes_; }
    int Size() const { return static_cast<int>(size_); }

  private:
    uint8_t bytes_[N] = {};
    size_t size_ = 0;
};

// Sends a request and reads a reply of at most `capacity` bytes into `reply` (none when the
// capacity is 0: the call returns once the request is sent). *replySize := the reply's bytes
// (0 on failure). -1 without sending for session 0, else the library's result.
inline int Exchange(quevo_instance_t* instance, intptr_t session, int channel, uint32_t id,
                    const void* request, int requestSize, void* reply, int capacity, int* replySize,
                    int timeout) {
    *replySize = 0;
    if (session == 0) {
        return -1;
    }
    if (capacity <= 0) {
        return quevo_send_command(instance, session, channel, id, request, requestSize, nullptr,
                                  nullptr, timeout);
    }
    int size = capacity;
    const int result = quevo_send_command(instance, session, channel, id, request, requestSize,
                                          reply, &size, timeout);
    // The library reports an oversized reply's real size; none of its bytes were kept.
    *replySize = result == 0 && size >= 0 && size <= capacity ? size : 0;
    return result;
}

// A request whose reply is not read.
inline int SendOnly(quevo_instance_t* instance, intptr_t session, int channel, uint32_t id,
                    const void* request, int requestSize, int timeout) {
    int unused = 0;
    return Exchange(instance, session, channel, id, request, requestSize, nullptr, 0, &unused,
                    timeout);
}

// The little-endian word at `offset` when the reply holds all four of its bytes.
inline bool ReplyWord(const uint8_t* reply, int replySize, int offset, int32_t* word) {
    if (offset < 0 || replySize < offset + 4) {
        return false;
    }
    *word = static_cast<int32_t>(quevo_get_u32(reply + offset));
    return true;
}

} // namespace devapi
