#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Time.h"
#include "database/Database.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::server {

struct Tenant {
    std::string id;
    std::string name;
    std::string slug;
};

struct User {
    std::string id;
    std::string email; // stored in lower case
    std::string name;
    std::string passwordHash;
};

// One tenant a user belongs to, with the role keys they hold there.
struct Membership {
    Tenant tenant;
    std::vector<std::string> roles;
    // The membership came from an accepted invitation: the person joined a
    // business someone else runs.
    bool invited = false;
};

struct NewUser {
    std::string email;
    std::string name;
    std::string passwordHash;
    std::string id; // a fresh UUID when empty
    std::optional<std::string> phone;
    // Set by sign-up: the person's consent to the terms and privacy policy,
    // and the versions they saw.
    bool consented = false;
    std::optional<std::string> termsVersion;
    std::optional<std::string> privacyVersion;
};

// The role keys the client knows. Memberships and invitations take only these,
// because an unknown key would grant nothing on the client.
const std::vector<std::string>& knownRoleKeys();
bool isKnownRole(std::string_view role);

// local@domain.tld without blanks: enough to catch typing slips; an address
// is proven only by the mail that reaches it.
bool plausibleEmail(std::string_view email);

// Why a refresh token was refused.
enum class RefreshRefusal {
    Unknown,        // never issued (or not by this server)
    Revoked,        // signed out, or its family was revoked
    Reused,         // presented a second time: the whole family is revoked now
    Expired,
    MembershipEnded // the user no longer belongs to the token's tenant
};

struct RefreshRotation {
    std::optional<RefreshRefusal> refusal;
    // Set when the rotation succeeded.
    std::string userId;
    std::string tenantId;
    std::string refreshToken; // the new token, to hand to the client
    std::string familyId;     // the sign-in the token belongs to
    std::string tokenId;      // the new token's row (access tokens name it as `rid`)
    std::optional<std::string> deviceId; // the device the sign-in was made on
    // The answer to an earlier presentation of the same token, handed out
    // again because it never reached the client (see kRenewalGrace).
    bool reissued = false;
};

// A refresh token just issued, with the family (the sign-in) it starts or
// continues. Access tokens name the family as their `sid` claim, the token's
// row as `rid` and the sign-in's device, when it named one, as `did`.
struct IssuedRefresh {
    std::string token;
    std::string familyId;
    std::string tokenId;
    std::optional<std::string> deviceId;
};

// A pending invitation that became a membership when its addressee signed
// up or signed in.
struct AcceptedInvitation {
    std::string tenantId;
    std::string role;
};

// A sign-up's outcome: the new user, the workspace they are signed in to
// and their roles there. `joined`: the workspace is one they were invited
// to (no workspace of their own was made).
struct CreatedAccount {
    User user;
    Tenant tenant;
    std::vector<std::string> roles;
    bool joined = false;
};

// The identity service's own database: tenants, users, memberships with their
// roles, refresh tokens (kept only as SHA-256 hashes), invitations and devices.
// Used from one thread (the server's loop, or the command line); values are
// always bound.
class IdentityStore {
public:
    // Opens or creates the database file and creates the schema when missing.
    static Result<std::unique_ptr<IdentityStore>> open(const std::filesystem::path& path);

    Result<std::optional<User>> userByEmail(std::string email);
    Result<std::optional<User>> userById(std::string id);
    Result<std::optional<Tenant>> tenantById(std::string id);
    // A tenant named by its id, its slug or its exact name, in that order.
    Result<std::optional<Tenant>> findTenant(std::string reference);
    // The user's memberships, oldest first: the first is the default tenant at sign-in.
    Result<std::vector<Membership>> memberships(std::string userId);
    Result<std::optional<Membership>> membership(std::string userId, std::string tenantId);

    // Creates a tenant; the id is a fresh UUID and the slug is made from the
    // name (made unique) when they are empty.
    Result<Tenant> createTenant(std::string name, std::string id = {}, std::string slug = {});
    // Creates a user; an e-mail address already in use is refused.
    Result<User> createUser(NewUser user);
    Result<void> setPasswordHash(std::string userId, std::string passwordHash);
    // Adds the user to the tenant with these roles, or replaces the roles they hold there.
    Result<void> setMembership(std::string tenantId, std::string userId, std::vector<std::string> roles);
    // Sign-up in one transaction: the user, a new tenant and the user as its owner.
    Result<std::pair<User, Tenant>> createAccount(NewUser user, std::string tenantName);
    // Sign-up in one transaction: the user, then either the workspaces whose
    // pending invitations name the address (each with the invited role; the
    // newest invitation's workspace is the one signed in to) or, without an
    // invitation, a new tenant with the user as its owner.
    Result<CreatedAccount> createAccountOrJoin(NewUser user, std::string tenantName);
    // Turns the pending invitations to the user's address into memberships
    // with the invited roles (a workspace the user already belongs to keeps
    // the roles they hold) and marks them accepted. Newest first.
    Result<std::vector<AcceptedInvitation>> acceptInvitations(std::string userId);

    // Issues a refresh token for the user in the tenant and returns it; only
    // its hash is stored. A new family starts when familyId is empty.
    Result<std::string> issueRefreshToken(std::string userId, std::string tenantId, std::chrono::seconds lifetime,
        std::string familyId = {});
    // The same, answering the family as well. A new family made on a device
    // (the client names it at sign-in) is tied to that device for good.
    Result<IssuedRefresh> issueRefresh(std::string userId, std::string tenantId, std::chrono::seconds lifetime,
        std::string familyId = {}, std::optional<std::string> deviceId = std::nullopt);

    // How long a rotated-out refresh token still answers with its successor.
    // A client that ends (crash or quit) while the answer to a renewal is on
    // the wire still holds the old token; presenting it again within this
    // window, before the successor was ever used, hands out the same
    // successor again instead of revoking the sign-in.
    static constexpr std::chrono::seconds kRenewalGrace {120};

    // Exchanges a refresh token for a new one of the same family, marking the
    // presented one used. The successor is kept sealed under a key derived
    // from the presented token (sealUnder), so only its holder can have it
    // handed out again: within kRenewalGrace, while the successor has neither
    // been presented nor had an access token of it used, the same successor
    // is answered again. Any other second presentation revokes the whole
    // family: one of the two holders is not the rightful one. `now` is the
    // server's clock.
    Result<RefreshRotation> rotateRefreshToken(std::string token, std::chrono::seconds lifetime, Timestamp now);
    Result<RefreshRotation> rotateRefreshToken(std::string token, std::chrono::seconds lifetime)
    {
        return rotateRefreshToken(std::move(token), lifetime, Timestamp::fromSystem(std::chrono::system_clock::now()));
    }
    // Notes that the refresh token's pair reached its holder (an access token
    // issued with it was used): from now on its predecessor is spent for good.
    Result<void> markDelivered(std::string tokenId, Timestamp now);
    // Revokes the family of the token (every token rotated from the same
    // sign-in). An unknown token changes nothing.
    Result<void> revokeRefreshFamily(std::string token);

    // Notes that the sign-in (refresh family) is used on the device, so that
    // revoking the device's sessions can find it. Answers whether the pair
    // is new; binding again changes nothing.
    Result<bool> bindDeviceSession(std::string tenantId, std::string deviceId, std::string familyId);
    // Whether the sign-in was revoked (signed out, reused, or its device's
    // sessions revoked); an unknown family counts as revoked.
    Result<bool> sessionRevoked(std::string familyId);
    // Revokes every refresh token of every sign-in bound to the device in the
    // tenant; answers how many tokens were revoked.
    Result<std::int64_t> revokeDeviceSessions(std::string tenantId, std::string deviceId);
    // Revokes every sign-in made on the device in the tenant (the families
    // tied to it at sign-in), whichever devices they were used on since;
    // answers how many tokens were revoked.
    Result<std::int64_t> revokeSignInsMadeOn(std::string tenantId, std::string deviceId);

    // Records an invitation and answers it as the client sees it.
    Result<Json> recordInvitation(std::string tenantId, std::string email, std::optional<std::string> name,
        std::string role, std::string invitedBy);
    // Stores a device of the user; new devices start restricted.
    Result<Json> registerDevice(std::string userId, std::string tenantId, std::string name, std::string platform,
        std::optional<std::string> osVersion, std::optional<std::string> appVersion);

    database::Database& database() { return *m_db; }

private:
    explicit IdentityStore(std::unique_ptr<database::Database> db) : m_db(std::move(db)) {}
    Result<void> createSchema();
    Result<std::string> uniqueSlug(std::string name);
    Result<void> addMissingColumns();
    Result<IssuedRefresh> insertRefreshToken(std::string userId, std::string tenantId, std::string familyId,
        std::chrono::seconds lifetime, std::optional<std::string> deviceId, std::string createdAt,
        std::string expiresAt);

    std::unique_ptr<database::Database> m_db;
};

} // namespace halvern::server
