/*
 * Turns a settings patch into numbering configuration records and saves them through the workspace
 * service. numberingConfigurations decides what to push: the project scheme when a project
 * numbering field is in the patch, and the eleven fixed schemes when the purchase order numbering
 * mode is. pushNumberingConfigurations then saves them in that order.
 */
#include "workspace/NumberingPush.h"

#include "logging/Logger.h"
#include "settings/AppSettings.h"
#include "workspace/WorkspaceService.h"

#include <array>

namespace halvern::workspace {

namespace {

struct FixedScheme {
    std::string_view entityId;
    std::string_view name;
    std::string_view schemeKey;
    std::string_view prefix;
};

// Fixed prefixes per business scheme, each pushed with a yearly pattern and a sequence length of
// 6.
constexpr std::array<FixedScheme, 11> kFixedSchemes {{
    {"numbering-config-purchase-order", "Purchase order numbering configuration", "purchase_order", "PO"},
    {"numbering-config-rfq", "RFQ numbering configuration", "rfq", "RFQ"},
    {"numbering-config-variation", "Variation numbering configuration", "variation", "VAR"},
    {"numbering-config-contract", "Contract numbering configuration", "contract", "CON"},
    {"numbering-config-invoice", "Invoice numbering configuration", "invoice", "INV"},
    {"numbering-config-claim", "Claim numbering configuration", "progress_claim", "CLM"},
    {"numbering-config-diary", "Diary numbering configuration", "diary_entry", "D"},
    {"numbering-config-estimate", "Estimate numbering configuration", "estimate", "EST"},
    {"numbering-config-commitment", "Commitment numbering configuration", "commitment", "COM"},
    {"numbering-config-timesheet", "Timesheet numbering configuration", "timesheet", "TS"},
    {"numbering-config-defect", "Defect numbering configuration", "defect", "DEF"},
}};

// Every configuration is a STANDARD numbering configuration record with a fixed entity id for its
// scheme.
SaveEntityInput configuration(std::string_view entityId, std::string_view name, Json data)
{
    SaveEntityInput input;
    input.entityType = std::string(entityTypeKey(EntityType::NumberingConfiguration));
    input.entityId = std::string(entityId);
    input.name = std::string(name);
    input.classification = "STANDARD";
    input.data = std::move(data);
    return input;
}

} // namespace

std::vector<SaveEntityInput> numberingConfigurations(
    const std::string& section, const Json& patch, const settings::AppSettings& settings)
{
    std::vector<SaveEntityInput> configurations;
    // Only the projects section carries numbering fields; any other section, or a patch that is
    // not an object, pushes nothing.
    if (section != "projects" || !patch.is_object())
        return configurations;
    // For example, a patch with numberingPrefix sets this, while one with only numberingNextSeq
    // and numberingYearSeqs does not.
    bool projectScheme = false;
    // The local counters (moved by every project a demo session numbers)
    // are no part of the scheme the platform is told about.
    for (const auto& [field, value] : patch.items())
        projectScheme = projectScheme
            || (field.rfind("numbering", 0) == 0 && field != "numberingNextSeq" && field != "numberingYearSeqs");
    if (projectScheme) {
        // The values come from the settings, not the patch, so the whole scheme is sent even when
        // only one field changed; any mode other than yearly is sent as sequential.
        configurations.push_back(configuration("numbering-config-project", "Project numbering configuration",
            Json {{"schemeKey", "project"}, {"prefix", settings.numberingPrefix()},
                {"pattern", settings.numberingMode() == "yearly" ? "yearly" : "sequential"},
                {"seqLen", settings.numberingSeqLength()}}));
    }
    // Only the key's presence counts: any value of poNumberingMode pushes all eleven fixed
    // schemes, and their contents do not depend on it.
    if (patch.contains("poNumberingMode")) {
        for (const auto& scheme : kFixedSchemes) {
            configurations.push_back(configuration(scheme.entityId, scheme.name,
                Json {{"schemeKey", scheme.schemeKey}, {"prefix", scheme.prefix}, {"pattern", "yearly"}, {"seqLen", 6}}));
        }
    }
    return configurations;
}

void pushNumberingConfigurations(
    WorkspaceService& workspace, const std::string& section, const Json& patch, const settings::AppSettings& settings)
{
    // The logger is created on first use and shared by later calls.
    static const auto log = logging::createLogger("workspace");
    // Saving stops at the first failure: earlier records stay saved and later ones are not
    // attempted.
    for (const auto& input : numberingConfigurations(section, patch, settings)) {
        auto saved = workspace.saveEntity(input);
        if (!saved) {
            log.warn("numbering configuration push stopped",
                Json {{"entityId", input.entityId.value_or("")}, {"error", saved.error().message}});
            return;
        }
    }
}

} // namespace halvern::workspace
