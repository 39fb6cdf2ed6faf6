#include "server/Admin.h"

#include "server/identity/Crypto.h"
#include "server/identity/Passwords.h"

namespace halvern::server {

namespace admin_detail {

struct DemoTenant {
    const char* id;
    const char* name;
    const char* slug;
};

struct DemoUser {
    const char* id;
    const char* email;
    const char* name;
    const char* tenantId;
    std::vector<std::string> roles;
};

const DemoTenant kDemoTenants[] = {
    {"org-example", "Example Company", "example"},
    {"org-example-supplier", "Example Supplier Co", "example-supplier"},
};

const std::vector<DemoUser>& demoUsers()
{
    static const std::vector<DemoUser> users {
        {"usr-dana-whitlock", "dana.whitlock@example.com", "Dana Whitlock", "org-example", {"estimator", "admin"}},
        {"usr-marco-feeney", "marco.feeney@example.com", "Marco Feeney", "org-example", {"builder"}},
        {"usr-priya-nandakumar", "priya.nandakumar@example.net", "Priya Nandakumar", "org-example-supplier",
            {"supplier"}},
    };
    return users;
}

Error shortPassword()
{
    return Error::invalidArgument(
        "Password must be at least " + std::to_string(kMinimumPasswordLength) + " characters");
}

} // namespace admin_detail

Result<std::vector<SeededAccount>> seedDemo(IdentityStore& store, std::optional<std::string> password)
{
    namespace detail = admin_detail;
    if (password && password->size() < kMinimumPasswordLength)
        return detail::shortPassword();
    auto transaction = store.database().begin();
    if (!transaction)
        return transaction.error();
    for (const auto& tenant : detail::kDemoTenants) {
        auto existing = store.tenantById(tenant.id);
        if (!existing)
            return existing.error();
        if (!*existing) {
            if (auto created = store.createTenant(tenant.name, tenant.id, tenant.slug); !created)
                return created.error();
        }
    }
    std::vector<SeededAccount> accounts;
    for (const auto& demo : detail::demoUsers()) {
        auto chosen = password ? *password : base64UrlEncode(randomBytes(12));
        auto hash = hashPassword(chosen);
        if (!hash)
            return hash.error();
        auto existing = store.userByEmail(demo.email);
        if (!existing)
            return existing.error();
        std::string userId;
        if (*existing) {
            userId = (*existing)->id;
            if (auto updated = store.setPasswordHash(userId, *hash); !updated)
                return updated.error();
        } else {
            auto created = store.createUser(NewUser {demo.email, demo.name, *hash, demo.id});
            if (!created)
                return created.error();
            userId = created->id;
        }
        if (auto member = store.setMembership(demo.tenantId, userId, demo.roles); !member)
            return member.error();
        auto tenant = store.tenantById(demo.tenantId);
        if (!tenant)
            return tenant.error();
        accounts.push_back(SeededAccount {demo.email, demo.name, *tenant ? (*tenant)->name : "", demo.roles, chosen});
    }
    if (auto committed = transaction->commit(); !committed)
        return committed.error();
    return accounts;
}

Result<AddUserOutcome> addUser(IdentityStore& store, AddUserRequest request)
{
    if (!plausibleEmail(request.email))
        return Error::invalidArgument("Enter a valid work email");
    if (request.tenant.empty())
        return Error::invalidArgument("A tenant is required");
    if (request.roles.empty())
        return Error::invalidArgument("At least one role is required");
    for (const auto& role : request.roles) {
        if (!isKnownRole(role))
            return Error::invalidArgument("Unknown role: " + role);
    }
    if (request.password && request.password->size() < kMinimumPasswordLength)
        return admin_detail::shortPassword();

    auto existing = store.userByEmail(request.email);
    if (!existing)
        return existing.error();
    if (!*existing && (request.name.empty() || !request.password))
        return Error::invalidArgument("A new user needs a name and a password");
    std::optional<std::string> hash;
    if (request.password) {
        auto hashed = hashPassword(*request.password);
        if (!hashed)
            return hashed.error();
        hash = std::move(*hashed);
    }

    auto transaction = store.database().begin();
    if (!transaction)
        return transaction.error();
    AddUserOutcome outcome;
    auto tenant = store.findTenant(request.tenant);
    if (!tenant)
        return tenant.error();
    if (*tenant) {
        outcome.tenant = **tenant;
    } else {
        auto created = store.createTenant(request.tenant);
        if (!created)
            return created.error();
        outcome.tenant = *created;
        outcome.createdTenant = true;
    }
    if (*existing) {
        outcome.user = **existing;
        if (hash) {
            if (auto updated = store.setPasswordHash(outcome.user.id, *hash); !updated)
                return updated.error();
        }
    } else {
        auto created = store.createUser(NewUser {request.email, request.name, *hash});
        if (!created)
            return created.error();
        outcome.user = *created;
        outcome.createdUser = true;
    }
    if (auto member = store.setMembership(outcome.tenant.id, outcome.user.id, request.roles); !member)
        return member.error();
    if (auto committed = transaction->commit(); !committed)
        return committed.error();
    return outcome;
}

} // namespace halvern::server
