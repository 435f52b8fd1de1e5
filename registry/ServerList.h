// The one ordered list of all servers, in configuration-file order. It owns the records
// (shared: a record stays alive while an event, worker or dialog still holds it).
#pragma once

#include "registry/ServerRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Internally locked: worker threads walk it (GetNext, FindBySession) while the UI thread
// changes it. Lock order is list first, then a record's `lock`: never call a ServerList
// method while holding a record's lock.
class ServerList {
  public:
    // Appends the record; returns 1.
    int Add(ServerRecordPtr record);
    // Unlinks the first entry that is this record and marks it removed; 1 when found, else 0.
    int Remove(const ServerRecord* record);
    int Remove(const ServerRecordPtr& record) { return Remove(record.get()); }
    // Unlinks and marks every listed one of these records in one pass over the list; the
    // number unlinked.
    size_t Remove(const std::vector<ServerRecordPtr>& records);
    // Marks every record removed and empties the list; the records go when their last holder
    // lets go.
    void DeleteAll();
    int DeleteAllAndReturn();

    // The worker round robin: null for an empty list; the first record for a null previous;
    // the record after previous, or the first after the last; null when previous is gone.
    ServerRecordPtr GetNext(const ServerRecord* previous) const;
    ServerRecordPtr GetNext(const ServerRecordPtr& previous) const {
        return GetNext(previous.get());
    }
    // Writes the record's user fields; a listed record's new name is indexed at once. Every
    // change of a listed record's name goes through here.
    void SetUserFields(ServerRecord& record, const ServerUserFields& fields);

    // Exact, case-sensitive comparisons; null when nothing matches. FindByName gives the first
    // record of that name in list order (the file may hold a name twice) from the name index.
    ServerRecordPtr FindByName(const std::string& name) const;
    ServerRecordPtr FindByAddress(const std::string& address) const;
    // Null for a negative session.
    ServerRecordPtr FindBySession(intptr_t session) const;

    bool Contains(const ServerRecord* record) const;
    size_t Size() const;
    // Changes with every Add, Remove and DeleteAll: a walker's copy of the list is current
    // while the generation it was taken at still is.
    uint64_t Generation() const { return generation_.load(); }
    // The records in list order, for walks that must not hold the list's lock.
    std::vector<ServerRecordPtr> Snapshot() const;

  private:
    // The record's index under the lock, or the list's size when it is not listed.
    size_t PositionLocked(const ServerRecord* record) const;
    void RenumberLocked(size_t from);
    void IndexLocked(ServerRecord* record, const std::string& name);
    void UnindexLocked(ServerRecord* record);

    // The listed records by name, each name's records in list order.
    using NameIndex = std::unordered_map<std::string, std::vector<ServerRecord*>>;

    mutable std::mutex mutex_;
    std::vector<ServerRecordPtr> records_;
    NameIndex byName_;
    std::atomic<uint64_t> generation_{0};
};
