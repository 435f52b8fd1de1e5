// The MAC and IP texts of the discovery dialog's rows, so that each reply finds its device and
// its address without reading every row. The dialog adds a row's texts when it makes the row
// and clears them with the list; rows are never taken out one by one, and sorting only moves
// them.
#pragma once

#include <string>
#include <unordered_set>

class DiscoveryRowIndex {
  public:
    void Add(const std::string& mac, const std::string& ip) {
        macs_.insert(mac);
        addresses_.insert(ip);
    }
    void Clear() {
        macs_.clear();
        addresses_.clear();
    }
    // A row's MAC address cell holds `mac`.
    bool HasMac(const std::string& mac) const { return macs_.count(mac) != 0; }
    // A row's IP address cell holds `ip`.
    bool HasAddress(const std::string& ip) const { return addresses_.count(ip) != 0; }

  private:
    std::unordered_set<std::string> macs_;
    std::unordered_set<std::string> addresses_;
};
