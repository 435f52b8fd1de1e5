// List order, the worker round robin and the lookups of the server list.
#include "registry/ServerList.h"

#include <algorithm>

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

int ServerList::Add(ServerRecordPtr record) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The size before the push is the new record's index. It has to be stored first, because the
    // move below empties the pointer.
    record->listPosition = records_.size();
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
    // Marked before the erase, which may drop the last reference and destroy the record.
    records_[position]->removed = true;
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(position));
    RenumberLocked(position);
    ++generation_;
    return 1;
}

void ServerList::DeleteAll() {
    std::vector<ServerRecordPtr> gone;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The swap empties the list and takes over its references in one step, so other threads
        // see either the full list or none of it.
        gone.swap(records_);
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
    for (const ServerRecordPtr& record : records_) {
        // The name is guarded by the record's lock, taken here after the list's. Of several
        // records with the same name, the first in list order is returned.
        std::lock_guard<std::mutex> recordGuard(record->lock);
        if (record->serverName == name) {
            return record;
        }
    }
    return nullptr;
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
