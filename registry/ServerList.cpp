// List order, the worker round robin and the lookups of the server list.
#include "registry/ServerList.h"

#include <algorithm>
#include <unordered_set>

// The caller must hold mutex_, which guards both records_ and listPosition. A non-null record is
// dereferenced for its hint, so it must still be alive even when it is no longer listed.
size_t ServerList::PositionLocked(const ServerRecord* record) const {
    if (record == nullptr) {
        return records_.size();
    }
    const size_t hint = record->listPosition;
    // The hint counts only when that slot holds this very record. One removed from index 2 keeps
    // the value 2, where its successor may now sit.
    if (hint < records_.size() && records_[hint].get() == record) {
        return hint;
    }
    // Not listed here (the hint belongs to another list, or the record left this one).
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].get() == record) {
            return i;
        }
    }
    return records_.size();
}

// Restores listPosition == index after an erase. Removing index 1 of four moves the records at 2
// and 3 to 1 and 2; those before it keep their numbers.
void ServerList::RenumberLocked(size_t from) {
    for (size_t i = from; i < records_.size(); ++i) {
        records_[i]->listPosition = i;
    }
}

// Each name's records stay in list order: a record goes in after those listed before it
// (at the end, for an added one), and renumbering keeps their order.
void ServerList::IndexLocked(ServerRecord* record, const std::string& name) {
    record->listedName = name;
    std::vector<ServerRecord*>& named = byName_[name];
    auto at = named.end();
    while (at != named.begin() && (*(at - 1))->listPosition > record->listPosition) {
        --at;
    }
    named.insert(at, record);
}

void ServerList::UnindexLocked(ServerRecord* record) {
    const auto entry = byName_.find(record->listedName);
    if (entry == byName_.end()) {
        return;
    }
    std::erase(entry->second, record);
    if (entry->second.empty()) {
        byName_.erase(entry);
    }
}

int ServerList::Add(ServerRecordPtr record) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string name;
    {
        std::lock_guard<std::mutex> recordGuard(record->lock);
        name = record->serverName;
    }
    record->listPosition = records_.size();
    IndexLocked(record.get(), name);
    records_.push_back(std::move(record));
    ++generation_;
    return 1;
}

int ServerList::Remove(const ServerRecord* record) {
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t position = PositionLocked(record);
    if (position == records_.size()) {
        return 0;
    }
    records_[position]->removed = true;
    UnindexLocked(records_[position].get());
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(position));
    RenumberLocked(position);
    ++generation_;
    return 1;
}

size_t ServerList::Remove(const std::vector<ServerRecordPtr>& records) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::unordered_set<const ServerRecord*> leaving;
    size_t first = records_.size();
    for (const ServerRecordPtr& record : records) {
        const size_t position = PositionLocked(record.get());
        if (position == records_.size() || !leaving.insert(record.get()).second) {
            continue;
        }
        first = std::min(first, position);
        record->removed = true;
        UnindexLocked(record.get());
    }
    if (leaving.empty()) {
        return 0;
    }
    std::erase_if(records_, [&leaving](const ServerRecordPtr& record) {
        return leaving.count(record.get()) != 0;
    });
    RenumberLocked(first);
    ++generation_;
    return leaving.size();
}

void ServerList::SetUserFields(ServerRecord& record, const ServerUserFields& fields) {
    std::lock_guard<std::mutex> guard(mutex_);
    ::SetUserFields(record, fields);
    if (PositionLocked(&record) != records_.size() && record.listedName != fields.serverName) {
        UnindexLocked(&record);
        IndexLocked(&record, fields.serverName);
    }
}

void ServerList::DeleteAll() {
    std::vector<ServerRecordPtr> gone;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        gone.swap(records_);
        byName_.clear();
        ++generation_;
    }
    // Marked and released outside the lock, so a record's destructor never runs under it.
    for (const ServerRecordPtr& record : gone) {
        record->removed = true;
    }
}

int ServerList::DeleteAllAndReturn() {
    DeleteAll();
    return 1;
}

ServerRecordPtr ServerList::GetNext(const ServerRecord* previous) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (records_.empty()) {
        return nullptr;
    }
    if (previous == nullptr) {
        return records_.front();
    }
    const size_t position = PositionLocked(previous);
    if (position == records_.size()) {
        return nullptr;
    }
    // With three records, position 2 gives (2 + 1) % 3 = 0, back to the first. A single record is
    // its own successor, so a walker needs its own stop condition.
    return records_[(position + 1) % records_.size()];
}

ServerRecordPtr ServerList::FindByName(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto entry = byName_.find(name);
    if (entry == byName_.end()) {
        return nullptr;
    }
    return records_[entry->second.front()->listPosition];
}

ServerRecordPtr ServerList::FindByAddress(const std::string& address) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ServerRecordPtr& record : records_) {
        std::lock_guard<std::mutex> recordGuard(record->lock);
        if (record->address == address) {
            return record;
        }
    }
    return nullptr;
}

ServerRecordPtr ServerList::FindBySession(intptr_t session) const {
    if (session < 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ServerRecordPtr& record : records_) {
        // The session is atomic, so this comparison needs no record lock.
        if (record->session == session) {
            return record;
        }
    }
    return nullptr;
}

bool ServerList::Contains(const ServerRecord* record) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return PositionLocked(record) != records_.size();
}

size_t ServerList::Size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
}

std::vector<ServerRecordPtr> ServerList::Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The copied pointers keep the records alive. One removed later stays in the copy, with its
    // removed flag set.
    return records_;
}
