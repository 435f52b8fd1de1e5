// The MAC addresses and IP addresses of the discovery dialog's rows, so that each reply finds
// its device and its address without reading every row. A row's MAC and IP cells are the texts
// of these values, one text for each value, so the values stand for the cells. The dialog adds
// a row's values when it makes the row and clears them with the list; rows are never taken out
// one by one, and sorting only moves them.
#pragma once

#include <cstdint>
#include <unordered_set>

class DiscoveryRowIndex {
  public:
    void Add(const uint8_t (&mac)[6], uint32_t ip) {
        macs_.insert(Key(mac));
        addresses_.insert(ip);
    }
    void Clear() {
        macs_.clear();
        addresses_.clear();
    }
    bool HasMac(const uint8_t (&mac)[6]) const { return macs_.count(Key(mac)) != 0; }
    bool HasAddress(uint32_t ip) const { return addresses_.count(ip) != 0; }

  private:
    static uint64_t Key(const uint8_t (&mac)[6]) {
        uint64_t key = 0;
        for (uint8_t byte : mac) {
            key = key << 8 | byte;
        }
        return key;
    }

    std::unordered_set<uint64_t> macs_;
    std::unordered_set<uint32_t> addresses_;
};
