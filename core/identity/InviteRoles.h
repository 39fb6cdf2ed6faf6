#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvern::identity {

// Which role an invitation into a workspace may carry, decided the same way
// by the set-up wizard and by the identity service.
//
// The roles offered are the client's roles (the permission tables), in
// their order, apart from the platform's own operator role. An inviter may
// grant a role only when every permission it carries is one the inviter
// holds through their own roles, and "owner" only when they are an owner.
std::vector<std::string> invitableRoles();
bool isInvitableRole(std::string_view role);
bool mayGrantRole(const std::vector<std::string>& inviterRoles, std::string_view role);
// The invitable roles the inviter may grant, in the same order.
std::vector<std::string> grantableRoles(const std::vector<std::string>& inviterRoles);

} // namespace halvern::identity
