#pragma once

#include "base/Error.h"
#include "server/identity/IdentityStore.h"

#include <optional>
#include <string>
#include <vector>

namespace halvern::server {

// Operator tasks of the command line, kept apart from main so that tests can
// run them against a real store.

struct SeededAccount {
    std::string email;
    std::string name;
    std::string tenantName;
    std::vector<std::string> roles;
    std::string password;
};

// Creates the demo workspaces "Example Company" (org-example) and "Example
// Supplier Co" (org-example-supplier) with their three users, under the same
// ids the desktop client's demo rows use. Running it again resets the demo
// users' passwords and roles. Every account gets the given password, or a
// fresh random one each.
Result<std::vector<SeededAccount>> seedDemo(IdentityStore& store, std::optional<std::string> password);

struct AddUserRequest {
    std::string email;
    std::string name;
    std::optional<std::string> password; // required for a new user; replaces an existing user's
    std::string tenant;                  // a tenant id, slug or name; created when unknown
    std::vector<std::string> roles;
};

struct AddUserOutcome {
    User user;
    Tenant tenant;
    bool createdUser = false;
    bool createdTenant = false;
};

// Adds a user to a tenant with the roles (or replaces their roles there).
Result<AddUserOutcome> addUser(IdentityStore& store, AddUserRequest request);

} // namespace halvern::server
