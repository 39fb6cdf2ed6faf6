/*
 * Runs the first-run set-up of a signed-in business: deciding which opening screen to show, then
 * validating and saving each wizard step. probe() reads the first-run flag, seeds the demo
 * workspace in demo mode, pulls from the platform when it is reachable, and then asks the profile
 * store and the identity service whether the person already belongs to a set-up business. The save
 * steps trim their text arguments, check them against fixed choice lists and write through the
 * profile store, the settings service, the project service or the workspace entity store. Every
 * public step first requires a session.
 */
#include "onboarding/Onboarding.h"

#include "database/DataLayer.h"
#include "database/Repositories.h"
#include "demo/DemoSeed.h"
#include "identity/AuthState.h"
#include "identity/IdentityService.h"
#include "identity/InviteRoles.h"
#include "logging/Logger.h"
#include "network/NetworkMonitor.h"
#include "settings/SettingsService.h"
#include "projects/ProjectService.h"
#include "workspace/WorkspaceService.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace halvern::onboarding {

namespace {

// Strips spaces, tabs, carriage returns and line feeds from both ends; empty or all-blank text
// gives an empty string. Example: "  ab \n" has first 2 and last 3, so substr(2, 2) gives "ab".
std::string trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The trimmed text of an optional argument; empty when absent or not text.
std::string textArg(const Json& args, const char* key)
{
    auto found = args.find(key);
    return found != args.end() && found->is_string() ? trimmed(found->get_ref<const std::string&>()) : std::string();
}

// Linear search for an exact match; works for any container whose elements compare with a
// string_view.
template <typename List>
bool listed(const List& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Matches only the stored value of each choice, never its label.
template <std::size_t N>
bool choiceListed(const std::array<Choice, N>& list, std::string_view value)
{
    return std::any_of(list.begin(), list.end(), [&](const Choice& choice) { return choice.value == value; });
}

bool looksLikeEmail(const std::string& text)
{
    static const std::regex pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    return std::regex_match(text, pattern);
}

// Blank stays absent (null removes a stored value).
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Empty input is passed through as empty, meaning no state was given; any other text must equal
// one of AU_STATES exactly, with no case folding.
Result<std::string> checkedState(const std::string& state)
{
    if (state.empty() || listed(AU_STATES, state))
        return state;
    return Error::invalidArgument(fmt::format("\"{}\" is not an Australian state or territory code.", state));
}

// Validates and normalises the identity step's fields into an object for the profile store. The
// ABN may contain only digits and spaces and, when given, exactly 11 digits; "12 345 678 901"
// passes and is stored as typed, spaces included, while a 10-digit one is refused. Email and state
// are checked only when present, blank optional fields become null, and the name is returned even
// when empty so the caller can decide.
Result<Json> identityFields(const Json& args)
{
    auto abn = textArg(args, "abn");
    std::string digits;
    for (char c : abn) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
        else if (c != ' ')
            return Error::invalidArgument("An ABN is 11 digits (blanks allowed between them).");
    }
    if (!abn.empty() && digits.size() != 11)
        return Error::invalidArgument("An ABN is 11 digits (blanks allowed between them).");
    auto email = textArg(args, "email");
    if (!email.empty() && !looksLikeEmail(email))
        return Error::invalidArgument("Enter a valid email");
    auto state = HALVERN_TRY(checkedState(textArg(args, "state")));
    return Json {{"name", textArg(args, "name")}, {"abn", textOrNull(abn)}, {"address", textOrNull(textArg(args, "address"))},
        {"state", textOrNull(state)}, {"phone", textOrNull(textArg(args, "phone"))}, {"email", textOrNull(email)}};
}

// What the invite step calls each role, and what it lets the person do.
struct RoleLabel {
    std::string_view role;
    std::string_view label;
    std::string_view description;
};
// Looked up by role key in inviteRoles(); the order here does not decide the order of the offered
// roles, which follows grantableRoles().
constexpr RoleLabel kRoleLabels[] = {
    {"owner", "Owner", "Everything, including the business itself"},
    {"admin", "Administrator", "Runs the office: users, devices, settings and every record"},
    {"builder", "Builder", "Every project record; not the business settings"},
    {"quantity_surveyor", "Quantity surveyor", "Reads costs and claims; does not edit them"},
    {"estimator", "Estimator", "Estimates and the projects they price"},
    {"supervisor", "Site supervisor", "Site diaries, safety and quality on their projects"},
    {"project_manager", "Project manager", "Runs the projects they are given"},
    {"tradie", "Tradie", "Their own tasks, timesheets and site records"},
    {"supplier", "Supplier", "Orders and quotes shared with them"},
    {"client", "Client", "The portal of their own project"},
    {"viewer", "Viewer", "Reads, changes nothing"},
};

// Lower-cases each byte with std::tolower, taking it as unsigned char so bytes above 127 are not
// passed as negative values, which tolower does not accept.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Built once on first use and returned by reference, so callers may keep the reference; the custom
// entry offers no trades. saveIndustry() accepts only the industry keys listed here.
const std::vector<IndustryChoice>& industryChoices()
{
    static const std::vector<IndustryChoice> list {
        {"residential", "Residential Construction", {"carpentry", "plumbing", "electrical", "roofing", "painting"}},
        {"commercial", "Commercial Construction", {"formwork", "steelwork", "services", "fitout"}},
        {"civil", "Civil Construction", {"earthworks", "concreting", "pipelaying", "surfacing"}},
        {"mining", "Mining Services", {"operators", "fitters", "sparkies", "shotfirers"}},
        {"facilities", "Facilities Management", {"hvac", "electrical", "plumbing", "general_maintenance"}},
        {"maintenance", "Maintenance Services", {"fitters", "electricians", "refrigeration", "instrumentation"}},
        {"property", "Property Services", {"cleaning", "handyman", "pest_control", "gardening"}},
        {"manufacturing", "Manufacturing", {"machinists", "welders", "assembly", "quality_inspectors"}},
        {"custom", "Custom Industry", {}},
    };
    return list;
}

Json ProbeResult::toJson() const
{
    // The name is chosen by the outcome's numeric value, so entry i must name the ProbeOutcome
    // enumerator whose value is i.
    static constexpr std::array<std::string_view, 5> names {"complete", "demo", "joined", "picker", "wizard"};
    return Json {{"outcome", names[static_cast<std::size_t>(outcome)]}, {"seeded", seeded}, {"tenants", tenants}};
}

// m_profiles is built from members of m_parts, not from parts, which has been moved from; since
// members are initialised in declaration order, this needs m_parts declared before m_profiles.
OnboardingService::OnboardingService(Parts parts)
    : m_parts(std::move(parts))
    , m_profiles(m_parts.workspace, m_parts.settings, m_parts.clock)
{
}

// Any stored value other than boolean true or the text "true", including an absent setting, reads
// as not complete; a failing data layer or settings read is returned as the error.
Result<bool> OnboardingService::firstRunComplete()
{
    auto* repositories = HALVERN_TRY(m_parts.data.repositories());
    auto value = HALVERN_TRY(repositories->settings.get(std::string(kFirstRunKey)));
    // Older builds kept the flag as the text "true".
    return value == Json(true) || value == Json("true");
}

// Writes boolean true, the form firstRunComplete() checks first.
Result<void> OnboardingService::completeFirstRun()
{
    auto* repositories = HALVERN_TRY(m_parts.data.repositories());
    return repositories->settings.set(std::string(kFirstRunKey), Json(true));
}

// Methods that later dereference the session, such as probe(), wizardDefaults() and invite(), call
// this first.
Result<void> OnboardingService::requireSignedIn() const
{
    if (!m_parts.auth.get().session)
        return Error::permission("Sign in first: the set-up works on the signed-in business.");
    return {};
}

// A state with no probe answer yet counts as unreachable, so nothing is pulled before the platform
// has answered once.
bool OnboardingService::platformReachable() const
{
    return m_parts.network.state().isPlatformReachable.value_or(false);
}

// Decides the opening screen. The checks run in order and the first that settles it wins: finished
// first run gives Complete; demo mode gives Demo; a profile found after the optional pull gives
// Joined; an invitation to the session's own tenant gives Joined; membership of another tenant
// gives Picker; anything else gives Wizard. Only the two Joined paths mark the first run complete
// here.
Task<Result<ProbeResult>> OnboardingService::probe()
{
    if (auto signedIn = requireSignedIn(); !signedIn)
        co_return signedIn.error();
    auto complete = firstRunComplete();
    if (!complete)
        co_return complete.error();
    if (*complete)
        co_return ProbeResult {ProbeOutcome::Complete};

    // Demo mode returns before the pull and the profile lookup and never marks the first run
    // complete, so every demo probe calls seedDemoWorkspace() again and its seeded flag reports
    // what that call did.
    if (m_parts.auth.get().isDemo) {
        ProbeResult result {ProbeOutcome::Demo};
        auto repositories = m_parts.data.repositories();
        auto seeded = repositories ? demo::seedDemoWorkspace(m_parts.workspace, m_parts.projects, **repositories, m_parts.clock)
                                   : Result<demo::DemoSeedOutcome>(repositories.error());
        // The orientation opens either way; the log says what went wrong.
        if (seeded)
            result.seeded = seeded->seeded;
        else
            logging::createLogger("onboarding").error("demo seed failed", Json {{"error", seeded.error().message}});
        co_return result;
    }

    // Pulling first lets hydrate() see a profile the business already saved on the platform;
    // without a reachable platform or a pull function the local data is used as it stands.
    if (platformReachable() && m_parts.pull)
        co_await m_parts.pull();

    // When hydrate() answers true, the first run is recorded before returning Joined, so the next
    // probe stops at the flag.
    auto joined = m_profiles.hydrate();
    if (!joined)
        co_return joined.error();
    if (*joined) {
        if (auto flagged = completeFirstRun(); !flagged)
            co_return flagged.error();
        co_return ProbeResult {ProbeOutcome::Joined};
    }

    // A failed tenant lookup is not an error here: the result stays Wizard with no tenants.
    auto tenants = co_await m_parts.identity.myTenants();
    ProbeResult result {ProbeOutcome::Wizard};
    if (tenants) {
        const auto& current = m_parts.auth.get().session->tenantId;
        // Someone who joined the workspace by invitation works for the
        // business that invited them: there is nothing for them to set up,
        // even before that business's profile reaches this device.
        bool invitedHere = std::any_of(tenants->begin(), tenants->end(),
            [&](const identity::TenantMembership& t) { return t.invited && t.id == current; });
        if (invitedHere) {
            if (auto flagged = completeFirstRun(); !flagged)
                co_return flagged.error();
            co_return ProbeResult {ProbeOutcome::Joined};
        }
        // Another tenant means one that is neither flagged current nor the session's own. Example:
        // memberships A (current) and B with session tenant A give Picker with both listed and A
        // marked current; A alone gives Wizard.
        bool another = std::any_of(tenants->begin(), tenants->end(),
            [&](const identity::TenantMembership& t) { return !t.current && t.id != current; });
        if (another) {
            result.outcome = ProbeOutcome::Picker;
            // Each membership is copied, so marking the session's tenant current leaves the
            // looked-up list unchanged.
            for (auto membership : *tenants) {
                membership.current = membership.current || membership.id == current;
                result.tenants.push_back(identity::toJson(membership));
            }
        }
    }
    co_return result;
}

// Switches the session to the chosen tenant, calls the pull again when the platform is reachable,
// then reruns probe() so the answer describes the new tenant; identity failures are converted with
// identity::toError().
Task<Result<ProbeResult>> OnboardingService::chooseTenant(std::string tenantId)
{
    if (auto signedIn = requireSignedIn(); !signedIn)
        co_return signedIn.error();
    auto switched = co_await m_parts.identity.switchTenant(tenantId);
    if (!switched)
        co_return identity::toError(switched.error());
    if (platformReachable() && m_parts.pull)
        co_await m_parts.pull();
    co_return co_await probe();
}

// The company name comes from the settings' company section when it is non-blank text, otherwise
// from the session's organisation, otherwise empty; profile is the stored profile's data, or null
// when none exists yet.
Result<Json> OnboardingService::wizardDefaults()
{
    HALVERN_TRY(requireSignedIn());
    auto profile = HALVERN_TRY(m_profiles.current());
    const auto& company = m_parts.settings.current().section("company");
    std::string name = company.contains("name") && company["name"].is_string() ? company["name"].get<std::string>() : "";
    if (trimmed(name).empty()) {
        const auto& organization = m_parts.auth.get().session->organization;
        name = organization ? organization->name : "";
    }
    Json defaults {{"companyName", name}, {"isDemo", m_parts.auth.get().isDemo}, {"inviteRoles", inviteRoles()},
        {"numberingMode", m_parts.settings.current().numberingMode()},
        {"numberingPrefix", m_parts.settings.current().numberingPrefix()}};
    defaults["profile"] = profile ? profile->data : Json(nullptr);
    return defaults;
}

// Writes only the businessType field; a type not in BUSINESS_TYPES is refused before anything is
// saved.
Result<Json> OnboardingService::saveBusinessType(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    auto type = textArg(args, "businessType");
    if (!choiceListed(BUSINESS_TYPES, type))
        return Error::invalidArgument(fmt::format("\"{}\" is not a business type.", type));
    auto saved = HALVERN_TRY(m_profiles.save(Json {{"businessType", type}}));
    return saved.toJson();
}

// The company name is required here, unlike in identityFields(); a businessType sent with the
// identity is checked against the same list as saveBusinessType() and saved in the same write.
Result<Json> OnboardingService::saveIdentity(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    auto fields = HALVERN_TRY(identityFields(args));
    if (fields["name"].get<std::string>().empty())
        return Error::invalidArgument("Enter the company name.");
    auto type = textArg(args, "businessType");
    if (!type.empty()) {
        if (!choiceListed(BUSINESS_TYPES, type))
            return Error::invalidArgument(fmt::format("\"{}\" is not a business type.", type));
        fields["businessType"] = type;
    }
    auto saved = HALVERN_TRY(m_profiles.save(fields));
    return saved.toJson();
}

// Listing defaults to on when the key is absent; any value other than boolean true, including the
// text "true", turns it off. A trade outside DIRECTORY_SERVICES is refused.
Result<Json> OnboardingService::saveDirectory(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    auto trade = textArg(args, "primaryTrade");
    if (!listed(DIRECTORY_SERVICES, trade))
        return Error::invalidArgument(fmt::format("\"{}\" is not a directory service.", trade));
    bool listedPublicly = !args.contains("directoryListed") || args["directoryListed"] == Json(true);
    auto saved = HALVERN_TRY(m_profiles.save(Json {{"primaryTrade", trade}, {"suburb", textOrNull(textArg(args, "suburb"))},
        {"tagline", textOrNull(textArg(args, "tagline"))}, {"directoryListed", listedPublicly}}));
    return saved.toJson();
}

Result<Json> OnboardingService::saveIndustry(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    auto industry = textArg(args, "industry");
    const auto& choices = industryChoices();
    if (std::none_of(choices.begin(), choices.end(), [&](const IndustryChoice& c) { return c.industry == industry; }))
        return Error::invalidArgument(fmt::format("\"{}\" is not an industry preset.", industry));
    // The pack itself is provisioned by the industry area once it exists;
    // the profile keeps the choice so that it can be applied then.
    auto saved = HALVERN_TRY(m_profiles.save(Json {{"industryPack", industry}}));
    return saved.toJson();
}

// The prefix limit counts bytes of the trimmed text, so multi-byte UTF-8 characters reach it
// sooner; an empty prefix is accepted. The result is the projects section as stored after the
// write.
Result<Json> OnboardingService::saveNumbering(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    auto mode = textArg(args, "numberingMode");
    if (!choiceListed(NUMBERING_MODES, mode))
        return Error::invalidArgument(fmt::format("\"{}\" is not a numbering mode.", mode));
    auto prefix = textArg(args, "numberingPrefix");
    if (prefix.size() > 12)
        return Error::invalidArgument("Keep the prefix to 12 characters or fewer.");
    auto settings = HALVERN_TRY(
        m_parts.settings.setSection("projects", Json {{"numberingMode", mode}, {"numberingPrefix", prefix}}));
    return settings.section("projects");
}

// A blank name skips the step: the answer is null and nothing is saved. A state given explicitly
// must be valid; otherwise one is derived from the address and may stay absent. The address is
// geocoded only when present, and a failed lookup leaves latitude and longitude null.
Task<Result<Json>> OnboardingService::createFirstProject(Json args)
{
    if (auto signedIn = requireSignedIn(); !signedIn)
        co_return signedIn.error();
    auto name = textArg(args, "name");
    if (name.empty())
        co_return Json(nullptr);
    auto address = textArg(args, "address");
    auto stateChoice = checkedState(textArg(args, "state"));
    if (!stateChoice)
        co_return stateChoice.error();
    std::optional<std::string> state = stateChoice->empty() ? deriveState(address) : std::optional(*stateChoice);

    Json fields {{"name", name}, {"clientName", textOrNull(textArg(args, "client"))}, {"address", textOrNull(address)},
        {"state", state ? Json(*state) : Json(nullptr)}, {"latitude", nullptr}, {"longitude", nullptr},
        {"status", "preconstruction"}};
    if (!address.empty()) {
        if (auto hit = co_await m_parts.geocoder.geocode(address)) {
            fields["latitude"] = hit->lat;
            fields["longitude"] = hit->lon;
        }
    }

    // Going back and on again changes the project made the first time.
    std::optional<database::Project> existing;
    // A project id that is unknown or names a deleted project is ignored and a new project is
    // created; a failing lookup is returned as the error.
    auto earlier = textArg(args, "projectId");
    if (!earlier.empty()) {
        auto repositories = m_parts.data.repositories();
        if (!repositories)
            co_return repositories.error();
        auto found = (*repositories)->projects.get(earlier);
        if (!found)
            co_return found.error();
        if (*found && !(*found)->deletedAt)
            existing = **found;
    }
    auto saved = m_parts.projects.save(fields, existing);
    if (!saved)
        co_return saved.error();
    co_return saved->toJson();
}

// Every code is checked before any is written, so one unknown code leaves nothing created.
// Duplicates in the request collapse by pointer into STARTER_COST_CODES, and a non-string entry is
// read as empty text and refused.
Result<Json> OnboardingService::createCostCodes(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    if (!args.contains("codes") || !args["codes"].is_array())
        return Error::invalidArgument("List the cost codes to create.");
    std::vector<const Choice*> wanted;
    for (const auto& code : args["codes"]) {
        auto text = code.is_string() ? code.get<std::string>() : std::string();
        auto found = std::find_if(STARTER_COST_CODES.begin(), STARTER_COST_CODES.end(),
            [&](const Choice& c) { return c.value == text; });
        if (found == STARTER_COST_CODES.end())
            return Error::invalidArgument(fmt::format("\"{}\" is not one of the starter cost codes.", text));
        if (std::find(wanted.begin(), wanted.end(), &*found) == wanted.end())
            wanted.push_back(&*found);
    }

    // Only workspace-level cost codes (no project) are read, across all pages, so a code present
    // on some project does not count.
    database::EntityFilter filter;
    filter.entityType = "COST_CODE";
    filter.projectId = database::ColumnMatch::isNull();
    auto existing = HALVERN_TRY(database::readAllPages<database::ModuleEntity>(
        [&](const database::PageRequest& page) { return m_parts.workspace.listEntities(filter, page); }));

    Json created = Json::array();
    for (const auto* code : wanted) {
        // A code counts as present under either its full name or its bare value: value "100" with
        // label "Site" matches "100 Site" or "100". Saved codes are not appended to existing
        // because each wanted code occurs once.
        auto name = fmt::format("{} {}", code->value, code->label);
        bool present = std::any_of(existing.begin(), existing.end(), [&](const database::ModuleEntity& e) {
            return e.name == name || e.name == code->value;
        });
        if (present)
            continue;
        workspace::SaveEntityInput input;
        input.entityType = "COST_CODE";
        input.name = name;
        input.classification = "STANDARD";
        input.data = Json {{"description", code->label}, {"status", "active"}};
        auto saved = HALVERN_TRY(m_parts.workspace.saveEntity(input));
        created.push_back(saved.name);
    }
    // ensured counts the distinct codes asked for, whether created now or already present.
    return Json {{"created", created}, {"ensured", static_cast<std::int64_t>(wanted.size())}};
}

// All rows are validated before any contact is written. A row with a blank name is skipped, a
// blank trade becomes carpenter, and a trade outside TRADES refuses the whole request.
Result<Json> OnboardingService::addTeam(const Json& args)
{
    HALVERN_TRY(requireSignedIn());
    if (!args.contains("workers") || !args["workers"].is_array())
        return Error::invalidArgument("List the workers to add.");
    struct Worker {
        std::string name;
        std::string trade;
    };
    std::vector<Worker> workers;
    for (const auto& row : args["workers"]) {
        if (!row.is_object())
            return Error::invalidArgument("Each worker is a name and a trade.");
        Worker worker {textArg(row, "name"), textArg(row, "trade")};
        if (worker.name.empty())
            continue;
        if (worker.trade.empty())
            worker.trade = "carpenter";
        if (!listed(TRADES, worker.trade))
            return Error::invalidArgument(fmt::format("\"{}\" is not a trade.", worker.trade));
        workers.push_back(std::move(worker));
    }

    database::EntityFilter filter;
    filter.entityType = "CONTACT";
    filter.projectId = database::ColumnMatch::isNull();
    auto existing = HALVERN_TRY(database::readAllPages<database::ModuleEntity>(
        [&](const database::PageRequest& page) { return m_parts.workspace.listEntities(filter, page); }));

    Json added = Json::array();
    for (const auto& worker : workers) {
        // A worker added already (the step run again after "Back") is not added twice.
        bool present = std::any_of(existing.begin(), existing.end(), [&](const database::ModuleEntity& e) {
            // Names match case-insensitively and only against contacts of type employee; each new
            // contact is appended to existing, so "Sam" and "sam" in one request add one contact.
            return lowerCase(e.name) == lowerCase(worker.name) && e.data.value("type", "") == "employee";
        });
        if (present)
            continue;
        workspace::SaveEntityInput input;
        input.entityType = "CONTACT";
        input.name = worker.name;
        input.classification = "STANDARD";
        input.data = Json {{"name", worker.name}, {"type", "employee"}, {"trade", worker.trade}, {"status", "active"}};
        auto saved = HALVERN_TRY(m_parts.workspace.saveEntity(input));
        existing.push_back(saved);
        added.push_back(saved.name);
    }
    // workers counts the rows with a name, including those already present and not added.
    return Json {{"added", added}, {"workers", static_cast<std::int64_t>(workers.size())}};
}

// Offers the roles the signed-in user may grant, in the order grantableRoles() returns them; with
// no session the list is empty.
Json OnboardingService::inviteRoles() const
{
    Json choices = Json::array();
    const auto& session = m_parts.auth.get().session;
    if (!session)
        return choices;
    for (const auto& role : identity::grantableRoles(session->user.roles)) {
        // A role without words of its own here is still offered, by its key.
        Json choice {{"value", role}, {"label", role}};
        for (const auto& label : kRoleLabels) {
            if (label.role == role)
                choice = Json {{"value", role}, {"label", label.label}, {"description", label.description}};
        }
        choices.push_back(std::move(choice));
    }
    return choices;
}

// Refused in demo mode before any argument is checked. Then the email must pass looksLikeEmail(),
// the role must be invitable and within what the inviter's roles may grant, and a blank name is
// sent as absent; identity service failures are converted with identity::toError().
Task<Result<Json>> OnboardingService::invite(Json args)
{
    if (auto signedIn = requireSignedIn(); !signedIn)
        co_return signedIn.error();
    if (m_parts.auth.get().isDemo)
        co_return Error::failed("User invites need the Velmora identity service — skip this step in demo mode.");
    auto email = textArg(args, "email");
    if (!looksLikeEmail(email))
        co_return Error::invalidArgument("Enter a valid work email");
    auto role = textArg(args, "role");
    if (!identity::isInvitableRole(role))
        co_return Error::invalidArgument(fmt::format("\"{}\" is not a role a workspace can invite to.", role));
    if (!identity::mayGrantRole(m_parts.auth.get().session->user.roles, role))
        co_return Error::permission(
            fmt::format("You cannot invite someone as {}: that role holds more access than yours.", role));
    auto name = textArg(args, "name");
    identity::InviteUserInput input {email, name.empty() ? std::nullopt : std::optional(name), role};
    auto invited = co_await m_parts.identity.inviteTenantUser(std::move(input));
    if (!invited)
        co_return identity::toError(invited.error());
    co_return Json {{"email", email}, {"role", role}};
}

} // namespace halvern::onboarding
