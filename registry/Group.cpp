// Member-name rules of a group and the order and ownership of the group list.
#include "registry/Group.h"

#include <algorithm>

int Group::AddServerName(const std::string& serverName) {
    // The set's insert is both the duplicate test and the update. names_ grows only when it
    // succeeds, which keeps both containers holding the same names.
    if (!lookup_.insert(serverName).second) {
        return 0;
    }
    names_.push_back(serverName);
    return 1;
}

int Group::RemoveServerName(const std::string& serverName) {
    if (lookup_.erase(serverName) == 0) {
        return 0;
    }
    names_.erase(std::remove(names_.begin(), names_.end(), serverName), names_.end());
    return 1;
}

size_t Group::RemoveServerNames(const std::unordered_set<std::string>& serverNames) {
    // Walks the smaller side, so that many groups cost their members, not the names each.
    if (names_.size() <= serverNames.size()) {
        const size_t before = names_.size();
        std::erase_if(names_, [&](const std::string& name) {
            return serverNames.count(name) != 0 && lookup_.erase(name) != 0;
        });
        return before - names_.size();
    }
    size_t removed = 0;
    for (const std::string& serverName : serverNames) {
        removed += lookup_.erase(serverName);
    }
    if (removed != 0) {
        std::erase_if(names_, [this](const std::string& name) { return lookup_.count(name) == 0; });
    }
    return removed;
}

void Group::ClearServerNames() {
    names_.clear();
    lookup_.clear();
}

int Group::HasServerName(const std::string& serverName) const {
    return lookup_.count(serverName) != 0 ? 1 : 0;
}

Group* GroupList::Add(std::unique_ptr<Group> group) {
    groups_.push_back(std::move(group));
    return groups_.back().get();
}

// Matches by pointer, so of two groups with equal names the right one goes. The caller owns the
// result; ignoring it destroys the group.
std::unique_ptr<Group> GroupList::Remove(const Group* group) {
    const auto it =
        std::find_if(groups_.begin(), groups_.end(),
                     [group](const std::unique_ptr<Group>& g) { return g.get() == group; });
    if (it == groups_.end()) {
        return nullptr;
    }
    // Moved out before the erase, which would otherwise destroy the group.
    std::unique_ptr<Group> removed = std::move(*it);
    groups_.erase(it);
    return removed;
}

Group* GroupList::FindByName(const std::string& name) const {
    for (const std::unique_ptr<Group>& group : groups_) {
        if (group->name == name) {
            return group.get();
        }
    }
    return nullptr;
}

// Destroys the groups, so pointers obtained from Add, At or FindByName dangle afterwards.
void GroupList::DeleteAll() {
    groups_.clear();
}

int GroupList::DeleteAllAndReturn() {
    DeleteAll();
    return 1;
}
