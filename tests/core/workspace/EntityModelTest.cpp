/*
 * Checks the entity catalogue's fixed lookups and the push that turns numbering settings into
 * stored records. The first test reads type keys, conflict levels and deletion protection straight
 * from the catalogue. The second wires a SettingsService to the fixture's database and hooks its
 * numbering-change callback to pushNumberingConfigurations, so each setSection call should leave
 * NUMBERING_CONFIGURATION rows behind. Its assertions run in order, and each relies on the records
 * written by the setSection calls before it.
 */
#include "WorkspaceFixture.h"

#include "settings/SettingsService.h"
#include "workspace/EntityModel.h"
#include "workspace/NumberingPush.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::workspace;

TEST(EntityModel, TypesConflictLevelsAndProtection)
{
    // Because this is a static_assert, a type or key that appears twice in ENTITY_TYPES fails the
    // build instead of a test run.
    static_assert(ENTITY_TYPES.isOneToOne());
    EXPECT_EQ(entityTypeKey(EntityType::PurchaseOrder), "PURCHASE_ORDER");
    EXPECT_EQ(parseEntityType("TALENT_MARKETPLACE_ANALYTICS"), EntityType::TalentMarketplaceAnalytics);
    // Parsing is case-sensitive: the lower-case form of a valid key gives an empty result, not a
    // type.
    EXPECT_FALSE(parseEntityType("purchase_order"));

    // conflictLevelFor accepts lower-case and upper-case names alike. The pairs show that a longer
    // name is matched as itself: "progress_claim" is SuggestedMerge while "claim" is ManualReview,
    // and "supplier_invoice" differs from "invoice".
    const std::pair<const char*, sync::ConflictLevel> levels[] = {
        {"progress_claim", sync::ConflictLevel::SuggestedMerge},
        {"claim", sync::ConflictLevel::ManualReview},
        {"diary_entry", sync::ConflictLevel::AutoResolve},
        {"PHOTO", sync::ConflictLevel::AutoResolve},
        {"cost_code", sync::ConflictLevel::ManualReview},
        {"supplier_invoice", sync::ConflictLevel::SuggestedMerge},
        {"invoice", sync::ConflictLevel::ManualReview},
    };
    for (const auto& [type, level] : levels)
        EXPECT_EQ(conflictLevelFor(type), level) << type;

    const std::pair<const char*, DeletionProtection> protections[] = {
        {"PROGRESS_CLAIM", DeletionProtection::Block},
        {"IMPORT_BATCH", DeletionProtection::Block},
        {"CLIENT", DeletionProtection::Warn},
        {"LEAD", DeletionProtection::Warn},
        {"TASK", DeletionProtection::None},
    };
    for (const auto& [type, protection] : protections)
        EXPECT_EQ(app::recordKinds().find(type)->deletion, protection) << type;
    // find returns a handle that tests false for a key not in the record kinds.
    EXPECT_FALSE(app::recordKinds().find("NOT_A_TYPE"));
}

TEST(NumberingPush, SettingsChangesSaveTheNumberingConfigurations)
{
    test::WorkspaceFixture f;
    // The settings service reaches its repositories through a callback that returns the fixture's
    // database, so settings and pushed records share one store.
    settings::SettingsService settingsService(
        settings::AppConfig::fromBuild(), [&f]() -> Result<database::Repositories*> { return &f.db.repositories(); });
    // Settings must be loaded before setSection is called; value() makes a failed load fail the
    // test here.
    settingsService.loadSettings().value();
    // current() is read inside the callback, so the push sees the settings as they stand after the
    // change.
    settingsService.onNumberingChange([&](const std::string& section, const Json& patch) {
        pushNumberingConfigurations(f.service, section, patch, settingsService.current());
    });

    settingsService.setSection("projects", Json {{"numberingMode", "yearly"}, {"numberingPrefix", "JOB"}}).value();
    auto project = f.stored("NUMBERING_CONFIGURATION", "numbering-config-project");
    ASSERT_TRUE(project);
    EXPECT_EQ(project->name, "Project numbering configuration");
    // numberingMode becomes pattern and numberingPrefix becomes prefix, with seqLen 6. A patch of
    // project keys writes no rfq record.
    EXPECT_EQ(project->data, (Json {{"schemeKey", "project"}, {"prefix", "JOB"}, {"pattern", "yearly"}, {"seqLen", 6}}));
    EXPECT_FALSE(f.stored("NUMBERING_CONFIGURATION", "numbering-config-rfq"));

    // A second change updates the same record.
    settingsService.setSection("projects", Json {{"numberingMode", "sequential"}}).value();
    EXPECT_EQ(f.stored("NUMBERING_CONFIGURATION", "numbering-config-project")->data["pattern"], "sequential");
    // A syncVersion of 2 shows that the second push updated the existing record rather than adding
    // another.
    EXPECT_EQ(f.stored("NUMBERING_CONFIGURATION", "numbering-config-project")->syncVersion, 2);

    settingsService.setSection("projects", Json {{"poNumberingMode", "estimate"}}).value();
    // After a poNumberingMode change there are 12 numbering rows, so this change writes more
    // schemes than the project one, including the claim record checked below with its own CLM
    // prefix.
    EXPECT_EQ(f.count("SELECT count(*) FROM module_entities WHERE entity_type = 'NUMBERING_CONFIGURATION'"), 12);
    auto claim = f.stored("NUMBERING_CONFIGURATION", "numbering-config-claim");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->name, "Claim numbering configuration");
    EXPECT_EQ(claim->data, (Json {{"schemeKey", "progress_claim"}, {"prefix", "CLM"}, {"pattern", "yearly"}, {"seqLen", 6}}));

    // On a device that may not write, the push fails quietly and the setting still changes.
    f.onDevice(policy::DeviceTrust::BrowserOnly);
    // onDevice narrows the permissions to what BrowserOnly trust allows, yet setSection still
    // returns success.
    auto changed = settingsService.setSection("projects", Json {{"numberingPrefix", "PRJ"}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(settingsService.current().numberingPrefix(), "PRJ");
    // The record keeps JOB because the push was refused, while the setting itself now reads PRJ.
    EXPECT_EQ(f.stored("NUMBERING_CONFIGURATION", "numbering-config-project")->data["prefix"], "JOB");
}
