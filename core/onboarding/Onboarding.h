#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "base/Task.h"
#include "onboarding/OrgProfile.h"
#include "projects/Geocoder.h"
#include "projects/Region.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::database {
class DataLayer;
}
namespace halvern::identity {
class AuthState;
class IdentityService;
}
namespace halvern::network {
class NetworkMonitor;
}
namespace halvern::projects {
class ProjectService;
}

namespace halvern::settings {
class SettingsService;
}
namespace halvern::workspace {
class WorkspaceService;
}

namespace halvern::onboarding {

// The per-device flag: set once this device has joined a business, finished
// the set-up wizard or shown the demo orientation; sign-out never clears it.
inline constexpr std::string_view kFirstRunKey = "app.firstRunComplete";

struct Choice {
    std::string_view value;
    std::string_view label;
    std::string_view description {};
};

inline constexpr std::array<Choice, 6> BUSINESS_TYPES {{
    {"builder", "Builder", "Residential or commercial construction jobs"},
    {"tradie", "Tradie", "Trade services — plumbing, electrical, carpentry"},
    {"property_manager", "Property Manager", "Manage properties, tenants and maintenance"},
    {"inspector", "Inspector", "Building, compliance and defect inspections"},
    {"owner_builder", "Owner Builder", "Owner-builder managing their own construction project"},
    {"diy_home_owner", "DIY Home Owner", "Homeowner managing their own projects"},
}};

inline constexpr std::array<std::string_view, 11> DIRECTORY_SERVICES {"builder", "builder_trade", "carpenter",
    "electrician", "plumber", "roofer", "painter", "hvac", "landscaper", "handyman", "concreter"};

inline constexpr std::array<std::string_view, 8> AU_STATES {"QLD", "NSW", "VIC", "SA", "WA", "TAS", "ACT", "NT"};

inline constexpr std::array<std::string_view, 8> TRADES {
    "carpenter", "electrician", "plumber", "concreter", "labourer", "supervisor", "operator", "other"};

// The industry presets the wizard offers: key, label and the trades whose
// first four it shows.
struct IndustryChoice {
    std::string_view industry;
    std::string_view label;
    std::vector<std::string_view> trades;
};
const std::vector<IndustryChoice>& industryChoices();

inline constexpr std::array<Choice, 5> NUMBERING_MODES {{
    {"manual", "Manual — type it each time"},
    {"sequential", "Sequential — PRJ-000001"},
    {"yearly", "Yearly — PRJ-2026-001"},
    {"lot", "Lot number"},
    {"street", "Street address"},
}};

inline constexpr std::array<Choice, 12> STARTER_COST_CODES {{
    {"01000", "Preliminaries & site establishment"},
    {"02000", "Site works & excavation"},
    {"03000", "Concrete & footings"},
    {"03100", "Frame & structure"},
    {"03200", "Roofing"},
    {"03300", "External cladding & windows"},
    {"03400", "Plumbing"},
    {"03500", "Electrical"},
    {"03600", "Internal linings & plastering"},
    {"03700", "Joinery & fitout"},
    {"03800", "Painting & finishes"},
    {"04000", "Landscaping & external works"},
}};

// The state an Australian address names, and the geocoder: the projects
// area's, shared with the project form.
using projects::deriveState;
using projects::GeocodeHit;
using projects::Geocoder;

// What the first-run gate shows.
enum class ProbeOutcome { Complete, Demo, Joined, Picker, Wizard };

struct ProbeResult {
    ProbeOutcome outcome = ProbeOutcome::Wizard;
    // Demo: whether the sample workspace was written just now.
    bool seeded = false;
    // Picker: the user's workspaces ({id, name, roles, current}).
    Json tenants = Json::array();
    Json toJson() const;
};

// The first-run gate and the set-up wizard's saves. The page draws the
// screens; every rule and every write is here.
class OnboardingService {
public:
    struct Parts {
        workspace::WorkspaceService& workspace;
        projects::ProjectService& projects;
        settings::SettingsService& settings;
        identity::IdentityService& identity;
        identity::AuthState& auth;
        network::NetworkMonitor& network;
        database::DataLayer& data;
        Geocoder geocoder;
        const Clock& clock;
        // Pulls the platform's changes for this device; failures are ignored.
        std::function<Task<void>()> pull;
    };

    explicit OnboardingService(Parts parts);

    Result<bool> firstRunComplete();
    Result<void> completeFirstRun();

    // Demo session: writes the sample workspace once and answers Demo.
    // Otherwise: pulls when the platform is reachable, joins the business
    // whose profile arrived (setting the flag), joins the workspace the user
    // was invited into (setting the flag), offers the picker when the user
    // belongs to another workspace, else the wizard.
    Task<Result<ProbeResult>> probe();
    // Switches the session to the workspace, pulls again and probes again.
    Task<Result<ProbeResult>> chooseTenant(std::string tenantId);

    // --- wizard steps; each validates what matters and saves ---
    Result<Json> saveBusinessType(const Json& args);
    Result<Json> saveIdentity(const Json& args);
    Result<Json> saveDirectory(const Json& args);
    Result<Json> saveIndustry(const Json& args);
    Result<Json> saveNumbering(const Json& args);
    // Null when no name was given (nothing is created).
    Task<Result<Json>> createFirstProject(Json args);
    // The codes ensured (existing ones are kept, not duplicated).
    Result<Json> createCostCodes(const Json& args);
    Result<Json> addTeam(const Json& args);
    Task<Result<Json>> invite(Json args);

    // The defaults the wizard opens with (company name and the like, and the
    // roles the signed-in person may invite with).
    Result<Json> wizardDefaults();
    // The roles the signed-in person may give an invitee, as choices
    // ({value, label, description}) in the permission tables' order.
    Json inviteRoles() const;

    OrgProfiles& profiles() { return m_profiles; }
    // Points the first project's geocoding at another service (a stand-in).
    void useGeocoder(Geocoder geocoder) { m_parts.geocoder = geocoder; }

private:
    Result<void> requireSignedIn() const;
    bool platformReachable() const;

    Parts m_parts;
    OrgProfiles m_profiles;
};

} // namespace halvern::onboarding
