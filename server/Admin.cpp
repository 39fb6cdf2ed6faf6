/*
 * Seeds fixed demo tenants and users, and adds one user to a tenant, each against an IdentityStore
 * within a single database transaction. seedDemo creates any missing demo tenant by its fixed id,
 * then creates or updates each demo user, sets its password hash and membership, and reports the
 * plain password it chose. addUser checks the whole request and hashes the password before the
 * transaction opens, then finds or creates the tenant and user and replaces the membership's
 * roles. Any failing store call returns early through HALVERN_TRY, so commit is reached only when
 * every step succeeded.
 */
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

// A function-local static, so the vector with its role lists is built once, on the first call.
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

// Shared by both operations so that their length messages follow kMinimumPasswordLength alike.
Error shortPassword()
{
    return Error::invalidArgument(
        "Password must be at least " + std::to_string(kMinimumPasswordLength) + " characters");
}

} // namespace admin_detail

Result<std::vector<SeededAccount>> seedDemo(IdentityStore& store, std::optional<std::string> password)
{
    namespace detail = admin_detail;
    // Checked before the transaction opens, so a short password touches no data.
    if (password && password->size() < kMinimumPasswordLength)
        return detail::shortPassword();
    auto transaction = HALVERN_TRY(store.database().begin());
    // Tenants are looked up by id and created only when absent, so a second run keeps the existing
    // ones.
    for (const auto& tenant : detail::kDemoTenants) {
        if (!HALVERN_TRY(store.tenantById(tenant.id)))
            HALVERN_TRY(store.createTenant(tenant.name, tenant.id, tenant.slug));
    }
    std::vector<SeededAccount> accounts;
    for (const auto& demo : detail::demoUsers()) {
        // Without a given password each user gets its own: 12 random bytes encode to 16 base64url
        // characters.
        auto chosen = password ? *password : base64UrlEncode(randomBytes(12));
        auto hash = HALVERN_TRY(hashPassword(chosen));
        auto existing = HALVERN_TRY(store.userByEmail(demo.email));
        std::string userId;
        // A user found by e-mail keeps its id and only gets the new hash; demo.id is used only
        // when creating.
        if (existing) {
            userId = existing->id;
            HALVERN_TRY(store.setPasswordHash(userId, hash));
        } else {
            userId = HALVERN_TRY(store.createUser(NewUser {demo.email, demo.name, hash, demo.id})).id;
        }
        HALVERN_TRY(store.setMembership(demo.tenantId, userId, demo.roles));
        // The tenant name is read back for the report, left empty when the lookup finds none.
        auto tenant = HALVERN_TRY(store.tenantById(demo.tenantId));
        accounts.push_back(SeededAccount {demo.email, demo.name, tenant ? tenant->name : "", demo.roles, chosen});
    }
    HALVERN_TRY(transaction.commit());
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

    // Looked up before the name and password check, because those two are required only for a new
    // user.
    auto existing = HALVERN_TRY(store.userByEmail(request.email));
    if (!existing && (request.name.empty() || !request.password))
        return Error::invalidArgument("A new user needs a name and a password");
    std::optional<std::string> hash;
    // Hashing happens before the transaction begins, so no transaction is open during it.
    if (request.password)
        hash = HALVERN_TRY(hashPassword(*request.password));

    auto transaction = HALVERN_TRY(store.database().begin());
    AddUserOutcome outcome;
    // The request's tenant text is matched first; when nothing matches, it is handed to
    // createTenant and createdTenant is set.
    if (auto tenant = HALVERN_TRY(store.findTenant(request.tenant))) {
        outcome.tenant = *tenant;
    } else {
        outcome.tenant = HALVERN_TRY(store.createTenant(request.tenant));
        outcome.createdTenant = true;
    }
    if (existing) {
        outcome.user = *existing;
        if (hash)
            HALVERN_TRY(store.setPasswordHash(outcome.user.id, *hash));
    } else {
        // *hash is present here, because a new user without a password was refused before the
        // transaction.
        outcome.user = HALVERN_TRY(store.createUser(NewUser {request.email, request.name, *hash}));
        outcome.createdUser = true;
    }
    HALVERN_TRY(store.setMembership(outcome.tenant.id, outcome.user.id, request.roles));
    HALVERN_TRY(transaction.commit());
    return outcome;
}

} // namespace halvern::server
