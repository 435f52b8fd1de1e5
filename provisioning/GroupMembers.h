// The group dialog's two lists of server names and its name rule. Qt-free.
#pragma once

#include <string>
#include <vector>

#include "provisioning/ServerForm.h"
#include "registry/Group.h"
#include "registry/ServerList.h"

constexpr int IDC_GROUP_NAME = 1014;

// Names as the lists sort them: letter case ignored first, then as written.
bool GroupListNameLess(const std::string& a, const std::string& b);

// "Included Servers" and "Not Included Servers", both sorted: every server's name goes into the
// one its membership in the group says. A member name without a server is in neither list.
class GroupMembersModel {
  public:
    // At most this many selected names move with one click.
    static constexpr size_t kMaxMovedNames = 1024;

    GroupMembersModel(const Group& group, const ServerList& servers);

    const std::vector<std::string>& Included() const { return included_; }
    const std::vector<std::string>& NotIncluded() const { return notIncluded_; }

    // Moves the names at the given positions of one list into the other.
    void MoveSelectedIn(const std::vector<int>& positions);
    void MoveSelectedOut(const std::vector<int>& positions);
    void MoveAllIn();
    void MoveAllOut();

  private:
    static void Move(std::vector<std::string>& from, std::vector<std::string>& to,
                     std::vector<int> positions);

    std::vector<std::string> included_;
    std::vector<std::string> notIncluded_;
};

// OK's checks: a name is required; in add mode no group of the list may have it.
FormProblem CheckGroupName(const std::string& name, bool addMode, const GroupList& groups);

// The group's name and its members from the top of "Included Servers" down.
void ApplyGroupMembers(Group& group, const std::string& name,
                       const std::vector<std::string>& included);
