// Groups of servers by name, the user's group list, and the root group that lists every server.
// Groups never point at records: members are looked up with ServerList::FindByName, so a group
// keeps names that match no server. Used on the UI thread only; no locking.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// A named, ordered set of server names. The root group is a Group with an empty name that the
// main window owns apart from the GroupList; it holds every server's name in the order added.
class Group {
  public:
    Group() = default;
    explicit Group(std::string groupName) : name(std::move(groupName)) {}

    std::string name;

    // Appends the name unless the group holds it already: 1 when added, 0 otherwise.
    int AddServerName(const std::string& serverName);
    // Removes the name: 1 when it was there, else 0.
    int RemoveServerName(const std::string& serverName);
    // Removes every one of these names in one pass over the members; the number removed.
    size_t RemoveServerNames(const std::unordered_set<std::string>& serverNames);
    void ClearServerNames();
    // Exact, case-sensitive: 1 when the group holds the name, else 0.
    int HasServerName(const std::string& serverName) const;

    // Member names in the order they were added.
    const std::vector<std::string>& ServerNames() const { return names_; }

  private:
    std::vector<std::string> names_;
    std::unordered_set<std::string> lookup_; // same names, for the membership test
};

// The user's groups in tree and file order. It owns its groups.
class GroupList {
  public:
    // Appends the group (duplicates are not checked) and returns it.
    Group* Add(std::unique_ptr<Group> group);
    // Unlinks this very group and hands it back to the caller; null when it is not listed.
    std::unique_ptr<Group> Remove(const Group* group);
    // The first group whose name equals the text exactly, else null.
    Group* FindByName(const std::string& name) const;
    void DeleteAll();
    int DeleteAllAndReturn();

    size_t Size() const { return groups_.size(); }
    Group* At(size_t index) const { return groups_[index].get(); }
    // In order, for range-for.
    const std::vector<std::unique_ptr<Group>>& Groups() const { return groups_; }

  private:
    std::vector<std::unique_ptr<Group>> groups_;
};
