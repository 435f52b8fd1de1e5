// List order, the worker round robin and the lookups of the server list.
#include "registry/ServerList.h"

#include <algorithm>

int ServerList::Add(ServerRecordPtr record) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(std::move(record));
    return 1;
}

int ServerList::Remove(const ServerRecord* record) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [record](const ServerRecordPtr& r) { return r.get() == record; });
    if (it == records_.end()) {
        return 0;
    }
    (*it)->removed = true;
    records_.erase(it);
    return 1;
}

void ServerList::DeleteAll() {
    std::vector<ServerRecordPtr> gone;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        gone.swap(records_);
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
    for (size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].get() == previous) {
            return records_[(i + 1) % records_.size()];
        }
    }
    return nullptr;
}

ServerRecordPtr
ServerList::GetNextAccepted(const ServerRecord* previous,
                            const std::function<bool(const ServerRecord&)>& accept) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t count = records_.size();
    size_t start = 0;
    for (size_t i = 0; previous != nullptr && i < count; ++i) {
        if (records_[i].get() == previous) {
            start = i + 1;
            break;
        }
    }
    for (size_t step = 0; step < count; ++step) {
        const ServerRecordPtr& record = records_[(start + step) % count];
        if (accept(*record)) {
            return record;
        }
    }
    return nullptr;
}

ServerRecordPtr ServerList::FindByName(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ServerRecordPtr& record : records_) {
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
        if (record->session == session) {
            return record;
        }
    }
    return nullptr;
}

bool ServerList::Contains(const ServerRecord* record) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::any_of(records_.begin(), records_.end(),
                       [record](const ServerRecordPtr& r) { return r.get() == record; });
}

size_t ServerList::Size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
}

std::vector<ServerRecordPtr> ServerList::Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
}
