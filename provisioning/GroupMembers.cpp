// The group dialog's lists: sorted names moving between them, and what OK writes.
#include "provisioning/GroupMembers.h"

#include <algorithm>

namespace {

// Folds ASCII letters only, independent of the locale; other bytes stay unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void InsertSorted(std::vector<std::string>& list, const std::string& name) {
    // The upper bound places a name after those equal to it and keeps the list sorted without a
    // full sort.
    list.insert(std::upper_bound(list.begin(), list.end(), name, GroupListNameLess), name);
}

} // namespace

// Orders by letters without case, then by length, then by exact bytes: "alpha" comes before
// "Beta", "web" before "web1", and "Web" before "web". The last step makes only identical names
// equal.
bool GroupListNameLess(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char x = Lower(a[i]);
        const char y = Lower(b[i]);
        if (x != y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return a < b;
}

GroupMembersModel::GroupMembersModel(const Group& group, const ServerList& servers) {
    // Each server lands in exactly one list. A group member name that no server carries appears in
    // neither.
    for (const ServerRecordPtr& record : servers.Snapshot()) {
        const std::string name = GetUserFields(*record).serverName;
        InsertSorted(group.HasServerName(name) ? included_ : notIncluded_, name);
    }
}

void GroupMembersModel::Move(std::vector<std::string>& from, std::vector<std::string>& to,
                             std::vector<int> positions) {
    // Sorting has to come first, since unique removes only adjacent duplicates and the erasing
    // below needs ascending positions.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    positions.erase(
        std::remove_if(positions.begin(), positions.end(),
                       [&from](int p) { return p < 0 || static_cast<size_t>(p) >= from.size(); }),
        positions.end());
    // Above the limit, the lowest positions move and the rest stay where they are.
    if (positions.size() > kMaxMovedNames) {
        positions.resize(kMaxMovedNames);
    }
    for (int position : positions) {
        InsertSorted(to, from[static_cast<size_t>(position)]);
    }
    // Erasing from the back keeps the remaining positions valid: for 1 and 3, removing 1 first
    // would shift the name at 3 to 2.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        from.erase(from.begin() + *it);
    }
}

void GroupMembersModel::MoveSelectedIn(const std::vector<int>& positions) {
    Move(notIncluded_, included_, positions);
}

void GroupMembersModel::MoveSelectedOut(const std::vector<int>& positions) {
    Move(included_, notIncluded_, positions);
}

void GroupMembersModel::MoveAllIn() {
    // Moving everything bypasses Move, so the limit on moved names does not apply.
    for (const std::string& name : notIncluded_) {
        InsertSorted(included_, name);
    }
    notIncluded_.clear();
}

void GroupMembersModel::MoveAllOut() {
    for (const std::string& name : included_) {
        InsertSorted(notIncluded_, name);
    }
    included_.clear();
}

FormProblem CheckGroupName(const std::string& name, bool addMode, const GroupList& groups) {
    if (name.empty()) {
        return {IDC_GROUP_NAME, "Group Name Required"};
    }
    // Modify mode skips this test, because the group being edited would be found under its own
    // name.
    if (addMode && groups.FindByName(name) != nullptr) {
        return {IDC_GROUP_NAME, "Group Name Already Exist"};
    }
    return {};
}

void ApplyGroupMembers(Group& group, const std::string& name,
                       const std::vector<std::string>& included) {
    group.name = name;
    // Old members are cleared first, so the group ends with the included names alone and an empty
    // list leaves it without members.
    group.ClearServerNames();
    for (const std::string& member : included) {
        group.AddServerName(member);
    }
}
