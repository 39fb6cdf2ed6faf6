/*
 * Keeps workspaces (tenants), users, memberships, refresh tokens, invitations, devices and
 * device-session bindings in one SQLite database through database::Database. open builds or
 * upgrades the schema inside a transaction: it creates the base tables, adds any later columns
 * that are missing, then stamps user_version. Refresh tokens are stored only as their SHA-256
 * hash. A rotation marks the presented token as used, inserts a successor in the same family, and
 * keeps that successor sealed under the presented token, so a lost answer can be handed out again
 * within kRenewalGrace. Any other reuse revokes the whole family. Steps that touch several rows
 * run inside m_db->begin() transactions.
 */
#include "server/identity/IdentityStore.h"

#include "base/Time.h"
#include "server/identity/Crypto.h"

#include <algorithm>
#include <cctype>

namespace halvern::server {

using database::Params;

namespace identity_store_detail {

constexpr int kSchemaVersion = 3;

// Runs on every open, and IF NOT EXISTS makes that harmless; since it cannot change tables that
// already exist, later columns are listed in kAddedColumns instead.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tenants (
  id          TEXT PRIMARY KEY,
  name        TEXT NOT NULL,
  slug        TEXT NOT NULL UNIQUE,
  created_at  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id                TEXT PRIMARY KEY,
  email             TEXT NOT NULL UNIQUE,
  name              TEXT NOT NULL,
  phone             TEXT,
  password_hash     TEXT NOT NULL,
  terms_version     TEXT,
  privacy_version   TEXT,
  consented_at      TEXT,
  created_at        TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS memberships (
  tenant_id   TEXT NOT NULL REFERENCES tenants(id),
  user_id     TEXT NOT NULL REFERENCES users(id),
  roles       TEXT NOT NULL DEFAULT '[]',
  created_at  TEXT NOT NULL,
  PRIMARY KEY (tenant_id, user_id)
);
CREATE INDEX IF NOT EXISTS memberships_user ON memberships(user_id);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  id          TEXT PRIMARY KEY,
  token_hash  TEXT NOT NULL UNIQUE,
  family_id   TEXT NOT NULL,
  user_id     TEXT NOT NULL REFERENCES users(id),
  tenant_id   TEXT NOT NULL REFERENCES tenants(id),
  created_at  TEXT NOT NULL,
  expires_at  TEXT NOT NULL,
  used_at     TEXT,
  revoked_at  TEXT
);
CREATE INDEX IF NOT EXISTS refresh_tokens_family ON refresh_tokens(family_id);
CREATE TABLE IF NOT EXISTS invitations (
  id          TEXT PRIMARY KEY,
  tenant_id   TEXT NOT NULL REFERENCES tenants(id),
  email       TEXT NOT NULL,
  name        TEXT,
  role        TEXT NOT NULL,
  invited_by  TEXT NOT NULL REFERENCES users(id),
  status      TEXT NOT NULL DEFAULT 'pending',
  created_at  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  id             TEXT PRIMARY KEY,
  user_id        TEXT NOT NULL REFERENCES users(id),
  tenant_id      TEXT NOT NULL REFERENCES tenants(id),
  name           TEXT NOT NULL,
  platform       TEXT NOT NULL,
  os_version     TEXT,
  app_version    TEXT,
  trust_status   TEXT NOT NULL DEFAULT 'restricted',
  registered_at  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS device_sessions (
  tenant_id   TEXT NOT NULL,
  device_id   TEXT NOT NULL,
  family_id   TEXT NOT NULL,
  bound_at    TEXT NOT NULL,
  PRIMARY KEY (tenant_id, device_id, family_id)
);
)sql";

std::string normaliseEmail(std::string email)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    email.erase(email.begin(), std::find_if(email.begin(), email.end(), notSpace));
    email.erase(std::find_if(email.rbegin(), email.rend(), notSpace).base(), email.end());
    std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
    return email;
}

// Each run of non-alphanumeric bytes becomes one dash, leading dashes never appear and trailing
// ones are trimmed: "  Acme & Sons, Ltd." gives "acme-sons-ltd". A name with no letters or digits
// gives "workspace".
std::string slugFrom(std::string_view name)
{
    std::string slug;
    for (unsigned char c : name) {
        if (std::isalnum(c))
            slug += static_cast<char>(std::tolower(c));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? std::string("workspace") : slug;
}

// A null or non-string value, such as a NULL column, reads as an empty string.
std::string text(const Json& row, const char* column)
{
    const auto& value = row[column];
    return value.is_string() ? value.get<std::string>() : std::string();
}

User userFrom(const Json& row)
{
    return User {text(row, "id"), text(row, "email"), text(row, "name"), text(row, "password_hash")};
}

Tenant tenantFrom(const Json& row) { return Tenant {text(row, "id"), text(row, "name"), text(row, "slug")}; }

// The roles column holds a JSON array. Parsing without exceptions makes malformed text yield an
// empty list, and any entries that are not strings are dropped.
std::vector<std::string> rolesFrom(const Json& row)
{
    std::vector<std::string> roles;
    Json parsed = Json::parse(text(row, "roles"), nullptr, false);
    if (parsed.is_array()) {
        for (const auto& role : parsed) {
            if (role.is_string())
                roles.push_back(role.get<std::string>());
        }
    }
    return roles;
}

Membership membershipFrom(const Json& row)
{
    // The third field is true only when the row's invited_by column holds a string, which happens
    // when the membership was created by acceptInvitations with an inviter.
    return Membership {Tenant {text(row, "tenant_id"), text(row, "name"), text(row, "slug")}, rolesFrom(row),
        row.contains("invited_by") && row["invited_by"].is_string()};
}

// Uses the wall clock, unlike isoShifted, which starts from a time the caller supplies.
std::string isoAfter(std::chrono::seconds delay) { return toIsoUtc(std::chrono::system_clock::now() + delay); }

// A negative duration moves the time back; rotation uses this so that all of its times derive from
// the caller's now.
std::string isoShifted(Timestamp when, std::chrono::milliseconds by)
{
    return Timestamp::fromEpochMillis(when.epochMillis() + by.count()).toString();
}

std::optional<std::string> optionalText(const Json& row, const char* column)
{
    const auto& value = row[column];
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

// Columns added after the first release of a table: added to an older
// database when it is opened. Names and declarations are this file's own.
struct AddedColumn {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};
// Every declaration is a nullable TEXT, so rows that already exist get NULL in the new column.
constexpr AddedColumn kAddedColumns[] = {
    // The device a sign-in was made on (copied to every token of the family).
    {"refresh_tokens", "device_id", "TEXT"},
    // The token this one was exchanged for, and that token sealed under a key
    // derived from this one, kept only while a lost answer may be asked again.
    {"refresh_tokens", "successor_id", "TEXT"},
    {"refresh_tokens", "successor_sealed", "TEXT"},
    // When an access token issued with this token was first used.
    {"refresh_tokens", "delivered_at", "TEXT"},
    {"invitations", "accepted_at", "TEXT"},
    // Who invited the member, when the membership came from an invitation.
    {"memberships", "invited_by", "TEXT"},
    {"invitations", "accepted_by", "TEXT"},
};

} // namespace identity_store_detail

namespace isd = identity_store_detail;

const std::vector<std::string>& knownRoleKeys()
{
    // Built once on first call and shared for the life of the process.
    static const std::vector<std::string> roles {"owner", "admin", "builder", "quantity_surveyor", "estimator",
        "supervisor", "project_manager", "tradie", "supplier", "client", "viewer", "platform-operator"};
    return roles;
}

bool isKnownRole(std::string_view role)
{
    const auto& roles = knownRoleKeys();
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool plausibleEmail(std::string_view email)
{
    auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return false;
    auto dot = email.find('.', at + 2);
    if (dot == std::string_view::npos || dot + 1 >= email.size())
        return false;
    return std::none_of(email.begin(), email.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; });
}

Result<std::unique_ptr<IdentityStore>> IdentityStore::open(const std::filesystem::path& path)
{
    auto db = HALVERN_TRY(database::Database::open(path));
    std::unique_ptr<IdentityStore> store(new IdentityStore(std::move(db)));
    // If building the schema fails, the error is returned and the new store is destroyed with the
    // unique_ptr.
    HALVERN_TRY(store->createSchema());
    return store;
}

Result<void> IdentityStore::createSchema()
{
    // The foreign-key setting applies per connection and is ignored inside a transaction, so it is
    // set on each open, before begin.
    HALVERN_TRY(m_db->execute("PRAGMA foreign_keys = ON"));
    auto version = HALVERN_TRY(m_db->selectOne("PRAGMA user_version"));
    // A query that returns no row counts as version 0, the same as a fresh database.
    auto current = version ? (*version)["user_version"].get<int>() : 0;
    if (current > isd::kSchemaVersion)
        return Error::failed("the identity database was written by a newer version of halvern-platform");
    // Creating the tables, adding columns and stamping the version commit together, and only after
    // all three steps succeed.
    auto transaction = HALVERN_TRY(m_db->begin());
    if (auto created = m_db->executeScript(isd::kSchema); !created)
        return Error::failed("unable to create the identity schema: " + created.error().message);
    HALVERN_TRY(addMissingColumns());
    // PRAGMA takes no bound values; the version is our own constant.
    HALVERN_TRY(m_db->executeScript("PRAGMA user_version = " + std::to_string(isd::kSchemaVersion)));
    return transaction.commit();
}

Result<void> IdentityStore::addMissingColumns()
{
    for (const auto& added : isd::kAddedColumns) {
        // PRAGMA and ALTER take no bound values; table and column names are
        // the constants above.
        auto columns = HALVERN_TRY(m_db->select("PRAGMA table_info(" + std::string(added.table) + ")"));
        bool present = std::any_of(columns.begin(), columns.end(),
            [&](const Json& column) { return isd::text(column, "name") == added.column; });
        if (!present) {
            HALVERN_TRY(m_db->executeScript("ALTER TABLE " + std::string(added.table) + " ADD COLUMN "
                + std::string(added.column) + " " + std::string(added.declaration)));
        }
    }
    // The index goes here because device_id may only just have been added above.
    HALVERN_TRY(m_db->executeScript("CREATE INDEX IF NOT EXISTS refresh_tokens_device ON refresh_tokens(device_id)"));
    return {};
}

Result<std::optional<User>> IdentityStore::userByEmail(std::string email)
{
    // The email is normalised the same way createUser stored it.
    auto row = HALVERN_TRY(m_db->selectOne("SELECT id, email, name, password_hash FROM users WHERE email = ?",
        Params {isd::normaliseEmail(std::move(email))}));
    if (!row)
        return std::optional<User>();
    return std::optional<User>(isd::userFrom(*row));
}

Result<std::optional<User>> IdentityStore::userById(std::string id)
{
    auto row =
        HALVERN_TRY(m_db->selectOne("SELECT id, email, name, password_hash FROM users WHERE id = ?", Params {id}));
    if (!row)
        return std::optional<User>();
    return std::optional<User>(isd::userFrom(*row));
}

Result<std::optional<Tenant>> IdentityStore::tenantById(std::string id)
{
    auto row = HALVERN_TRY(m_db->selectOne("SELECT id, name, slug FROM tenants WHERE id = ?", Params {id}));
    if (!row)
        return std::optional<Tenant>();
    return std::optional<Tenant>(isd::tenantFrom(*row));
}

Result<std::optional<Tenant>> IdentityStore::findTenant(std::string reference)
{
    // The one bound value is matched against id, slug and name, in that order of preference, with
    // the oldest tenant winning ties. If tenant A is named "acme" and tenant B has the slug
    // "acme", B is returned.
    auto row = HALVERN_TRY(
        m_db->selectOne("SELECT id, name, slug FROM tenants WHERE id = ?1 OR slug = ?1 OR name = ?1 "
                        "ORDER BY CASE WHEN id = ?1 THEN 0 WHEN slug = ?1 THEN 1 ELSE 2 END, created_at LIMIT 1",
            Params {reference}));
    if (!row)
        return std::optional<Tenant>();
    return std::optional<Tenant>(isd::tenantFrom(*row));
}

Result<std::vector<Membership>> IdentityStore::memberships(std::string userId)
{
    // The inner join drops memberships whose tenant row is missing; the order is by join time,
    // then tenant id.
    auto rows = HALVERN_TRY(m_db->select("SELECT m.tenant_id, t.name, t.slug, m.roles, m.invited_by FROM memberships m "
                                         "JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? "
                                         "ORDER BY m.created_at, m.tenant_id",
        Params {userId}));
    std::vector<Membership> result;
    for (const auto& row : rows)
        result.push_back(isd::membershipFrom(row));
    return result;
}

Result<std::optional<Membership>> IdentityStore::membership(std::string userId, std::string tenantId)
{
    auto row = HALVERN_TRY(
        m_db->selectOne("SELECT m.tenant_id, t.name, t.slug, m.roles, m.invited_by FROM memberships m "
                        "JOIN tenants t ON t.id = m.tenant_id WHERE m.user_id = ? AND m.tenant_id = ?",
            Params {userId, tenantId}));
    if (!row)
        return std::optional<Membership>();
    return std::optional<Membership>(isd::membershipFrom(*row));
}

// Tries the plain slug first, then the slug plus a dash and the first 6 hex digits of a random
// UUID, such as "acme-3f9a1c", checking at most 20 candidates before failing.
Result<std::string> IdentityStore::uniqueSlug(std::string name)
{
    auto base = isd::slugFrom(name);
    auto candidate = base;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto taken = HALVERN_TRY(m_db->selectOne("SELECT 1 AS taken FROM tenants WHERE slug = ?", Params {candidate}));
        if (!taken)
            return candidate;
        candidate = base + "-" + randomUuid().substr(0, 6);
    }
    return Error::failed("no free slug for the tenant " + name);
}

Result<Tenant> IdentityStore::createTenant(std::string name, std::string id, std::string slug)
{
    if (id.empty())
        id = randomUuid();
    // A slug the caller supplies is used as given; the UNIQUE constraint rejects a duplicate when
    // the row is inserted.
    if (slug.empty()) {
        slug = HALVERN_TRY(uniqueSlug(name));
    }
    HALVERN_TRY(m_db->execute("INSERT INTO tenants (id, name, slug, created_at) VALUES (?, ?, ?, ?)",
        Params {id, name, slug, utcNowIso()}));
    return Tenant {id, name, slug};
}

Result<User> IdentityStore::createUser(NewUser user)
{
    // The email is normalised first, so both the duplicate check and the stored row use the same
    // form.
    user.email = isd::normaliseEmail(user.email);
    auto existing = HALVERN_TRY(userByEmail(user.email));
    if (existing)
        return Error::invalidArgument("An account with this email already exists");
    if (user.id.empty())
        user.id = randomUuid();
    auto now = utcNowIso();
    // Optional fields that are absent bind as NULL, and consented_at is set to the creation time
    // only when the user consented.
    HALVERN_TRY(m_db->execute("INSERT INTO users (id, email, name, phone, password_hash, terms_version, "
                              "privacy_version, consented_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        Params {user.id, user.email, user.name, user.phone ? Json(*user.phone) : Json(),
            user.passwordHash, user.termsVersion ? Json(*user.termsVersion) : Json(),
            user.privacyVersion ? Json(*user.privacyVersion) : Json(), user.consented ? Json(now) : Json(), now}));
    return User {user.id, user.email, user.name, user.passwordHash};
}

Result<void> IdentityStore::setPasswordHash(std::string userId, std::string passwordHash)
{
    auto updated =
        HALVERN_TRY(m_db->execute("UPDATE users SET password_hash = ? WHERE id = ?", Params {passwordHash, userId}));
    // execute returns the number of rows changed, so 0 means no user had that id.
    if (updated == 0)
        return Error::invalidArgument("No such user");
    return {};
}

Result<void> IdentityStore::setMembership(std::string tenantId, std::string userId, std::vector<std::string> roles)
{
    // For a membership that already exists only roles are replaced; created_at and invited_by are
    // kept.
    HALVERN_TRY(m_db->execute("INSERT INTO memberships (tenant_id, user_id, roles, created_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT (tenant_id, user_id) DO UPDATE SET roles = excluded.roles",
        Params {tenantId, userId, Json(roles), utcNowIso()}));
    return {};
}

Result<std::pair<User, Tenant>> IdentityStore::createAccount(NewUser user, std::string tenantName)
{
    // The user, tenant and owner membership commit together; a duplicate email stops the method
    // before any tenant is created.
    auto transaction = HALVERN_TRY(m_db->begin());
    auto created = HALVERN_TRY(createUser(std::move(user)));
    auto tenant = HALVERN_TRY(createTenant(std::move(tenantName)));
    HALVERN_TRY(setMembership(tenant.id, created.id, {"owner"}));
    HALVERN_TRY(transaction.commit());
    return std::pair<User, Tenant>(std::move(created), std::move(tenant));
}

Result<std::vector<AcceptedInvitation>> IdentityStore::acceptInvitations(std::string userId)
{
    auto user = HALVERN_TRY(userById(userId));
    // An unknown user id returns an empty list without opening a transaction.
    if (!user)
        return std::vector<AcceptedInvitation>();
    auto transaction = HALVERN_TRY(m_db->begin());
    // Only pending invitations for the user's stored (normalised) email whose tenant still exists,
    // newest first, so the first row seen for each tenant is the newest one.
    auto pending = HALVERN_TRY(m_db->select("SELECT i.id, i.tenant_id, i.role, i.invited_by FROM invitations i "
                                            "JOIN tenants t ON t.id = i.tenant_id "
                                            "WHERE i.email = ? AND i.status = 'pending' "
                                            "ORDER BY i.created_at DESC, i.rowid DESC",
        Params {user->email}));
    std::vector<AcceptedInvitation> accepted;
    auto now = utcNowIso();
    for (const auto& row : pending) {
        auto tenantId = isd::text(row, "tenant_id");
        // The newest invitation to a workspace decides the role there.
        bool seen = std::any_of(accepted.begin(), accepted.end(),
            [&](const AcceptedInvitation& a) { return a.tenantId == tenantId; });
        if (!seen) {
            auto role = isd::text(row, "role");
            auto existing = HALVERN_TRY(membership(userId, tenantId));
            // A membership that already exists keeps its roles, but the tenant is still reported
            // with the invitation's role. With an older "viewer" and a newer "builder" invitation
            // to the same tenant, a new member becomes "builder".
            if (!existing) {
                HALVERN_TRY(m_db->execute("INSERT INTO memberships (tenant_id, user_id, roles, created_at, invited_by) "
                                          "VALUES (?, ?, ?, ?, ?)",
                    Params {tenantId, userId, Json(std::vector<std::string> {role}), now, row["invited_by"]}));
            }
            accepted.push_back(AcceptedInvitation {tenantId, role});
        }
        // Every pending row is marked accepted, older duplicates included, so none of them is seen
        // again.
        HALVERN_TRY(m_db->execute(
            "UPDATE invitations SET status = 'accepted', accepted_at = ?, accepted_by = ? WHERE id = ?",
            Params {now, userId, row["id"]}));
    }
    HALVERN_TRY(transaction.commit());
    return accepted;
}

Result<CreatedAccount> IdentityStore::createAccountOrJoin(NewUser user, std::string tenantName)
{
    auto transaction = HALVERN_TRY(m_db->begin());
    auto created = HALVERN_TRY(createUser(std::move(user)));
    auto accepted = HALVERN_TRY(acceptInvitations(created.id));
    CreatedAccount account;
    // With no invitation the user gets a new workspace as its owner; tenantName is used only in
    // this branch.
    if (accepted.empty()) {
        account.tenant = HALVERN_TRY(createTenant(std::move(tenantName)));
        HALVERN_TRY(setMembership(account.tenant.id, created.id, {"owner"}));
        account.roles = {"owner"};
    } else {
        // accepted.front() is the tenant of the newest invitation, and the roles are read back
        // from the stored membership.
        auto joined = HALVERN_TRY(membership(created.id, accepted.front().tenantId));
        if (!joined)
            return Error::failed("the accepted invitation left no membership");
        account.tenant = joined->tenant;
        account.roles = joined->roles;
        account.joined = true;
    }
    HALVERN_TRY(transaction.commit());
    account.user = std::move(created);
    return account;
}

// Only the SHA-256 of the token is stored; the plain token exists only in the returned value. An
// empty familyId starts a new family with a fresh UUID.
Result<IssuedRefresh> IdentityStore::insertRefreshToken(std::string userId, std::string tenantId,
    std::string familyId, std::chrono::seconds lifetime, std::optional<std::string> deviceId, std::string createdAt,
    std::string expiresAt)
{
    (void)lifetime;
    auto token = randomToken();
    if (familyId.empty())
        familyId = randomUuid();
    auto id = randomUuid();
    HALVERN_TRY(m_db->execute("INSERT INTO refresh_tokens (id, token_hash, family_id, user_id, tenant_id, "
                              "created_at, expires_at, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        Params {id, sha256Hex(token), familyId, userId, tenantId, createdAt, expiresAt,
            deviceId ? Json(*deviceId) : Json()}));
    return IssuedRefresh {std::move(token), std::move(familyId), std::move(id), std::move(deviceId)};
}

Result<std::string> IdentityStore::issueRefreshToken(std::string userId, std::string tenantId,
    std::chrono::seconds lifetime, std::string familyId)
{
    // Keeps only the token from the full IssuedRefresh.
    return HALVERN_TRY(issueRefresh(std::move(userId), std::move(tenantId), lifetime, std::move(familyId))).token;
}

Result<IssuedRefresh> IdentityStore::issueRefresh(std::string userId, std::string tenantId,
    std::chrono::seconds lifetime, std::string familyId, std::optional<std::string> deviceId)
{
    // For an existing family, the device comes from any of the family's tokens and replaces the
    // argument, becoming empty if none has one: a family tied to device D gets D even when E is
    // passed.
    if (!familyId.empty()) {
        // A family keeps the device it was made on.
        auto tied = HALVERN_TRY(m_db->selectOne(
            "SELECT device_id FROM refresh_tokens WHERE family_id = ? AND device_id IS NOT NULL LIMIT 1",
            Params {familyId}));
        deviceId = tied ? isd::optionalText(*tied, "device_id") : std::nullopt;
    }
    return insertRefreshToken(std::move(userId), std::move(tenantId), std::move(familyId), lifetime,
        std::move(deviceId), utcNowIso(), isd::isoAfter(lifetime));
}

Result<RefreshRotation> IdentityStore::rotateRefreshToken(std::string token, std::chrono::seconds lifetime,
    Timestamp now)
{
    auto transaction = HALVERN_TRY(m_db->begin());
    // The LEFT JOIN leaves member null when the user no longer belongs to the token's tenant.
    auto row = HALVERN_TRY(
        m_db->selectOne("SELECT r.id, r.family_id, r.user_id, r.tenant_id, r.expires_at, r.used_at, r.revoked_at, "
                        "r.device_id, r.successor_id, r.successor_sealed, m.user_id AS member FROM refresh_tokens r "
                        "LEFT JOIN memberships m ON m.user_id = r.user_id AND m.tenant_id = r.tenant_id "
                        "WHERE r.token_hash = ?",
            Params {sha256Hex(token)}));
    // Refusals commit too, so the family revocation written in the reuse branch is kept; the
    // result carries only the refusal.
    auto refuse = [&](RefreshRefusal why) -> Result<RefreshRotation> {
        HALVERN_TRY(transaction.commit());
        RefreshRotation refused;
        refused.refusal = why;
        return refused;
    };
    if (!row)
        return refuse(RefreshRefusal::Unknown);
    const Json& found = *row;
    const auto nowText = now.toString();
    if (!found["revoked_at"].is_null())
        return refuse(RefreshRefusal::Revoked);
    auto userId = isd::text(found, "user_id");
    auto tenantId = isd::text(found, "tenant_id");
    auto familyId = isd::text(found, "family_id");
    auto deviceId = isd::optionalText(found, "device_id");
    // A used token is checked before expiry, so presenting an expired token that was already used
    // still revokes its family.
    if (!found["used_at"].is_null()) {
        // The answer to the first presentation may have been lost on the
        // way: within the grace window, and while nothing shows that the
        // successor reached anyone, the same successor is handed out again.
        auto successorId = isd::optionalText(found, "successor_id");
        auto sealed = isd::optionalText(found, "successor_sealed");
        // Compares ISO texts as strings: if kRenewalGrace were 30 s, a token used at 12:00:10
        // would be recent at 12:00:30 but not at 12:00:45.
        bool recent = isd::text(found, "used_at") > isd::isoShifted(now, -kRenewalGrace);
        if (successorId && sealed && recent && !found["member"].is_null()) {
            auto successor = HALVERN_TRY(m_db->selectOne(
                "SELECT used_at, revoked_at, delivered_at, expires_at FROM refresh_tokens WHERE id = ?",
                Params {*successorId}));
            // Only a successor that has never been used, revoked or delivered and has not yet
            // expired may be handed out again.
            bool untouched = successor && (*successor)["used_at"].is_null() && (*successor)["revoked_at"].is_null()
                && (*successor)["delivered_at"].is_null() && isd::text(*successor, "expires_at") > nowText;
            if (untouched) {
                // The presented token is the key secret, so only its holder can recover the
                // successor; if opening fails, control falls through to revocation.
                if (auto secret = openUnder(token, *sealed)) {
                    HALVERN_TRY(transaction.commit());
                    RefreshRotation again;
                    again.userId = std::move(userId);
                    again.tenantId = std::move(tenantId);
                    again.refreshToken = std::move(*secret);
                    again.familyId = std::move(familyId);
                    again.tokenId = std::move(*successorId);
                    again.deviceId = std::move(deviceId);
                    again.reissued = true;
                    return again;
                }
            }
        }
        // Any other reuse revokes every live token of the family and drops their seals.
        HALVERN_TRY(m_db->execute("UPDATE refresh_tokens SET revoked_at = ?, successor_sealed = NULL "
                                  "WHERE family_id = ? AND revoked_at IS NULL",
            Params {nowText, familyId}));
        return refuse(RefreshRefusal::Reused);
    }
    // A token counts as expired once now reaches expires_at, compared as text.
    if (isd::text(found, "expires_at") <= nowText)
        return refuse(RefreshRefusal::Expired);
    if (found["member"].is_null())
        return refuse(RefreshRefusal::MembershipEnded);

    // The successor keeps the family and device; it is created at now and expires at now plus
    // lifetime.
    auto next = HALVERN_TRY(insertRefreshToken(userId, tenantId, familyId, lifetime, deviceId, nowText,
        isd::isoShifted(now, std::chrono::duration_cast<std::chrono::milliseconds>(lifetime))));
    // Marks the presented token used and keeps its successor sealed under it, for the reissue path
    // above.
    HALVERN_TRY(m_db->execute("UPDATE refresh_tokens SET used_at = ?, successor_id = ?, successor_sealed = ? "
                              "WHERE id = ?",
        Params {nowText, next.tokenId, sealUnder(token, next.token), found["id"]}));
    // The token presented now has been delivered: its own predecessor's
    // sealed copy of it is needed no longer.
    HALVERN_TRY(m_db->execute("UPDATE refresh_tokens SET successor_sealed = NULL WHERE successor_id = ?",
        Params {found["id"]}));
    HALVERN_TRY(transaction.commit());
    RefreshRotation rotated;
    rotated.userId = std::move(userId);
    rotated.tenantId = std::move(tenantId);
    rotated.refreshToken = std::move(next.token);
    rotated.familyId = std::move(next.familyId);
    rotated.tokenId = std::move(next.tokenId);
    rotated.deviceId = std::move(deviceId);
    return rotated;
}

Result<void> IdentityStore::markDelivered(std::string tokenId, Timestamp now)
{
    // Only the first call changes a row; later calls match nothing, so the seal clearing below
    // runs once.
    auto marked = HALVERN_TRY(m_db->execute(
        "UPDATE refresh_tokens SET delivered_at = ? WHERE id = ? AND delivered_at IS NULL", Params {now.toString(), tokenId}));
    if (marked > 0) {
        // Once this token has been delivered, its predecessor can no longer hand it out again.
        HALVERN_TRY(
            m_db->execute("UPDATE refresh_tokens SET successor_sealed = NULL WHERE successor_id = ?", Params {tokenId}));
    }
    return {};
}

Result<void> IdentityStore::revokeRefreshFamily(std::string token)
{
    // For an unknown token the subquery yields NULL, which matches no family_id, so nothing is
    // revoked and no error is returned.
    HALVERN_TRY(m_db->execute("UPDATE refresh_tokens SET revoked_at = ?, successor_sealed = NULL "
                              "WHERE revoked_at IS NULL AND family_id = "
                              "(SELECT family_id FROM refresh_tokens WHERE token_hash = ?)",
        Params {utcNowIso(), sha256Hex(token)}));
    return {};
}

Result<bool> IdentityStore::bindDeviceSession(std::string tenantId, std::string deviceId, std::string familyId)
{
    auto added = HALVERN_TRY(m_db->execute("INSERT INTO device_sessions (tenant_id, device_id, family_id, bound_at) "
                                           "VALUES (?, ?, ?, ?) ON CONFLICT (tenant_id, device_id, family_id) DO NOTHING",
        Params {tenantId, deviceId, familyId, utcNowIso()}));
    // True only the first time this tenant, device and family are bound together.
    return added > 0;
}

Result<bool> IdentityStore::sessionRevoked(std::string familyId)
{
    // Revoking marks every token of the family, so one live token is enough.
    auto live = HALVERN_TRY(m_db->selectOne(
        "SELECT 1 AS live FROM refresh_tokens WHERE family_id = ? AND revoked_at IS NULL LIMIT 1", Params {familyId}));
    // A family id with no tokens at all also reports as revoked.
    return !live.has_value();
}

Result<std::int64_t> IdentityStore::revokeDeviceSessions(std::string tenantId, std::string deviceId)
{
    // Reaches families through device_sessions bindings, limited to the tenant, and returns the
    // number of tokens revoked.
    return m_db->execute("UPDATE refresh_tokens SET revoked_at = ?, successor_sealed = NULL "
                         "WHERE revoked_at IS NULL AND tenant_id = ? "
                         "AND family_id IN (SELECT family_id FROM device_sessions WHERE tenant_id = ? AND device_id = ?)",
        Params {utcNowIso(), tenantId, tenantId, deviceId});
}

Result<std::int64_t> IdentityStore::revokeSignInsMadeOn(std::string tenantId, std::string deviceId)
{
    // Reaches families through the device_id recorded on their tokens rather than through
    // device_sessions, and returns the number of tokens revoked.
    return m_db->execute("UPDATE refresh_tokens SET revoked_at = ?, successor_sealed = NULL "
                         "WHERE revoked_at IS NULL AND tenant_id = ? AND family_id IN "
                         "(SELECT family_id FROM refresh_tokens WHERE device_id = ? AND tenant_id = ?)",
        Params {utcNowIso(), tenantId, deviceId, tenantId});
}

Result<Json> IdentityStore::recordInvitation(std::string tenantId, std::string email, std::optional<std::string> name,
    std::string role, std::string invitedBy)
{
    auto id = randomUuid();
    auto now = utcNowIso();
    // Normalised so that acceptInvitations matches it against a user's stored email. Repeat
    // invitations are not merged here; acceptance takes the newest.
    email = isd::normaliseEmail(std::move(email));
    HALVERN_TRY(m_db->execute("INSERT INTO invitations (id, tenant_id, email, name, role, invited_by, created_at) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?)",
        Params {id, tenantId, email, name ? Json(*name) : Json(), role, invitedBy, now}));
    // The returned object uses camelCase keys and leaves out name when none was given.
    Json invitation {{"id", id}, {"tenantId", tenantId}, {"email", email}};
    if (name)
        invitation["name"] = *name;
    invitation["role"] = role;
    invitation["status"] = "pending";
    invitation["createdAt"] = now;
    return invitation;
}

Result<Json> IdentityStore::registerDevice(std::string userId, std::string tenantId, std::string name,
    std::string platform, std::optional<std::string> osVersion, std::optional<std::string> appVersion)
{
    auto id = randomUuid();
    auto now = utcNowIso();
    // Every new device starts with trust_status "restricted", and the returned object reports the
    // same value.
    HALVERN_TRY(m_db->execute("INSERT INTO devices (id, user_id, tenant_id, name, platform, os_version, "
                              "app_version, trust_status, registered_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        Params {id, userId, tenantId, name, platform, osVersion ? Json(*osVersion) : Json(),
            appVersion ? Json(*appVersion) : Json(), "restricted", now}));
    return Json {{"id", id}, {"name", name}, {"platform", platform}, {"trustStatus", "restricted"},
        {"registeredAt", now}};
}

} // namespace halvern::server
