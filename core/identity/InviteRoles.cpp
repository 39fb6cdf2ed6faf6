/*
 * Derives invitation roles from the permission tables: invitableRoles filters the role table, and
 * mayGrantRole weighs a role's permissions against those the inviter's roles give together.
 */
#include "identity/InviteRoles.h"

#include "permissions/Permissions.h"

#include <algorithm>

namespace halvern::identity {

namespace invite_roles_detail {

constexpr std::string_view kOperatorRole = "platform-operator";
constexpr std::string_view kOwnerRole = "owner";

} // namespace invite_roles_detail

std::vector<std::string> invitableRoles()
{
    std::vector<std::string> roles;
    for (const auto& entry : permissions::ROLE_PERMISSIONS) {
        if (entry.role != invite_roles_detail::kOperatorRole)
            roles.emplace_back(entry.role);
    }
    return roles;
}

bool isInvitableRole(std::string_view role)
{
    // Rebuilds the list on every call. An unknown role and the operator role both answer false.
    auto roles = invitableRoles();
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool mayGrantRole(const std::vector<std::string>& inviterRoles, std::string_view role)
{
    if (!isInvitableRole(role))
        return false;
    // Owner is judged by holding the role, not by permissions. Any other role passes when the
    // role's permissions, less those the inviter holds, leave nothing.
    if (role == invite_roles_detail::kOwnerRole)
        return std::find(inviterRoles.begin(), inviterRoles.end(), invite_roles_detail::kOwnerRole) != inviterRoles.end();
    auto held = permissions::permissionsForRoles(inviterRoles);
    return (permissions::permissionsOfRole(role) - held).empty();
}

std::vector<std::string> grantableRoles(const std::vector<std::string>& inviterRoles)
{
    std::vector<std::string> roles;
    for (auto& role : invitableRoles()) {
        if (mayGrantRole(inviterRoles, role))
            roles.push_back(std::move(role));
    }
    return roles;
}

} // namespace halvern::identity
