/*
 * Checks the compiled-in catalogue of entity entries, vocabularies and workflow actions against
 * the rest of the program. It compares them with the entity type keys, permission names,
 * transition hooks, policy classifications and the field kinds the forms know. Counts of entries,
 * lists, actions and signable entries are pinned, so an added or lost one is noticed. Each entry
 * is checked rule by rule, with SCOPED_TRACE naming it. Catalogue::parse is given malformed
 * sources, and a few select lists and one entry's JSON are compared exactly with what the screens
 * expect.
 */
#include "catalogue/Catalogue.h"
#include "permissions/Permissions.h"
#include "policy/Classification.h"
#include "workspace/EntityModel.h"

#include <gtest/gtest.h>

#include <set>

using namespace halvern;
using catalogue::Catalogue;

namespace catalogue_consistency_test {

// Linear search of a fixed array of column keys; returns whether key occurs in it.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The field kinds the forms can render; a field of any other type is reported.
const std::set<std::string> kFieldKinds {
    "text", "textarea", "date", "number", "select", "tags", "file", "checkbox", "costcode", "project"};

} // namespace catalogue_consistency_test

using namespace catalogue_consistency_test;

// The whole compiled-in source, checked rule by rule: a fault in one entry
// names the entry and what is wrong with it.
TEST(CatalogueConsistency, TheCompiledSourceHoldsEveryEntryListAndAction)
{
    const auto& cat = catalogue::catalogue();
    // These totals change whenever an entry, a list or an action is added or removed, and must be
    // updated along with the source.
    EXPECT_EQ(cat.entries().size(), 158u);
    EXPECT_EQ(cat.vocabularies().size(), 199u);
    std::size_t actions = 0;
    std::size_t withWorkflow = 0;
    std::size_t withSignatures = 0;
    for (const auto& entry : cat.entries()) {
        actions += entry.workflow.size();
        withWorkflow += entry.workflow.empty() ? 0 : 1;
        withSignatures += entry.signable.empty() ? 0 : 1;
    }
    EXPECT_EQ(actions, 319u);
    EXPECT_EQ(withWorkflow, 120u);
    EXPECT_EQ(withSignatures, 17u);

    // One entry per entity type except the three with screens of their own.
    std::set<std::string> types;
    for (const auto& entry : cat.entries())
        types.insert(entry.type);
    for (const auto& key : workspace::entityTypeKeys()) {
        // These three types have screens of their own and must have no entry; every other known
        // type needs exactly one.
        const bool own = key == "PROJECT" || key == "NUMBERING_CONFIGURATION" || key == "ORG_PROFILE";
        EXPECT_EQ(types.count(key), own ? 0u : 1u) << key;
    }
    // Equal sizes mean that no two entries share a type.
    EXPECT_EQ(types.size(), cat.entries().size()) << "every entry is a known entity type, listed once";
}

TEST(CatalogueConsistency, EveryEntryResolvesItsListsKeysPermissionsAndHooks)
{
    const auto& cat = catalogue::catalogue();
    const auto* roles = cat.vocabulary("SIGNATURE_ROLES");
    ASSERT_NE(roles, nullptr);
    // Each vocabulary must have at least one value and must not repeat any value.
    for (const auto& vocabulary : cat.vocabularies()) {
        std::set<std::string> values;
        for (const auto& value : vocabulary.values)
            EXPECT_TRUE(values.insert(value.value).second) << vocabulary.key << " repeats " << value.value;
        EXPECT_FALSE(values.empty()) << vocabulary.key;
    }
    // An action or signature with no permission passes; a named permission must parse.
    auto knownPermission = [](const std::optional<std::string>& key) {
        return !key || permissions::parsePermission(*key).has_value();
    };

    for (const auto& entry : cat.entries()) {
        SCOPED_TRACE(entry.type);
        EXPECT_FALSE(entry.title.empty());
        std::set<std::string> fieldKeys;
        bool hasProjectPicker = false;
        for (const auto& field : entry.fields) {
            EXPECT_TRUE(fieldKeys.insert(field.key).second) << "field repeated: " << field.key;
            EXPECT_TRUE(kFieldKinds.count(field.type)) << field.key << " has kind " << field.type;
            EXPECT_NE(field.key, "classification") << "the form adds its own classification selector";
            if (field.type == "select") {
                EXPECT_FALSE(field.options.empty()) << field.key;
                if (field.optionsList)
                    EXPECT_NE(cat.vocabulary(*field.optionsList), nullptr) << field.key;
            }
            hasProjectPicker = hasProjectPicker || field.type == "project";
        }

        std::set<std::string> columnKeys;
        for (const auto& column : entry.columns) {
            EXPECT_TRUE(columnKeys.insert(column.key).second) << "column repeated: " << column.key;
            // A column is valid when it shows a field, a computed or filled key, a default, or the
            // project name on an entry that has a project picker.
            const bool known = fieldKeys.count(column.key) || listed(catalogue::COMPUTED_COLUMN_KEYS, column.key)
                || listed(catalogue::FILLED_COLUMN_KEYS, column.key) || entry.defaults.contains(column.key)
                || (hasProjectPicker && column.key == catalogue::PROJECT_NAME_COLUMN);
            EXPECT_TRUE(known) << "column " << column.key << " is no field and no computed key";
        }

        if (!entry.workflow.empty())
            EXPECT_FALSE(entry.statuses.empty()) << "a workflow needs the entry's statuses";
        const std::set<std::string> statuses(entry.statuses.begin(), entry.statuses.end());
        // A default status must be one of the entry's statuses whenever the entry lists any.
        if (entry.defaults.contains("status"))
            EXPECT_TRUE(statuses.empty() || statuses.count(entry.defaults["status"].get<std::string>()))
                << "default status " << entry.defaults["status"];
        std::set<std::string> verbs;
        // Each action needs a unique verb, at least one from-status, from and to statuses the
        // entry lists, a known permission and hook, and an object to set. hookBefore is allowed
        // only with a hook.
        for (const auto& action : entry.workflow) {
            SCOPED_TRACE(action.action);
            EXPECT_TRUE(verbs.insert(action.action).second) << "action repeated";
            EXPECT_FALSE(action.from.empty());
            for (const auto& from : action.from)
                EXPECT_TRUE(statuses.count(from)) << "from " << from << " is not a status of the entry";
            EXPECT_TRUE(statuses.count(action.to)) << "to " << action.to << " is not a status of the entry";
            EXPECT_TRUE(knownPermission(action.perm)) << *action.perm;
            if (action.hook)
                EXPECT_TRUE(catalogue::isTransitionHook(*action.hook)) << *action.hook;
            EXPECT_FALSE(action.hookBefore && !action.hook) << "hookBefore without a hook";
            EXPECT_TRUE(action.set.is_object());
        }
        std::set<std::string> signers;
        // Signature roles must not repeat and must come from SIGNATURE_ROLES.
        for (const auto& signature : entry.signable) {
            EXPECT_TRUE(signers.insert(signature.role).second) << "role repeated: " << signature.role;
            EXPECT_TRUE(roles->contains(signature.role)) << signature.role;
            EXPECT_TRUE(knownPermission(signature.perm)) << *signature.perm;
        }
        // An entry that freezes once signed must list at least one role that can sign it.
        if (entry.immutableWhenSigned)
            EXPECT_FALSE(entry.signable.empty()) << "immutable when signed, yet nobody can sign";
    }
}

// The shapes the screens rely on: select lists in their vocabulary's order
// (written exactly, capitals and digits kept), inline lists as written, and
// labels of the lists that have their own.
TEST(CatalogueConsistency, SelectOptionsKeepTheirListsOrderAndSpelling)
{
    const auto& cat = catalogue::catalogue();
    struct Case {
        const char* type;
        const char* field;
        std::vector<std::string> options;
    };
    // Options are compared as whole vectors, so any change of order or spelling fails.
    const std::vector<Case> cases {
        {"TAKEOFF", "unit", {"m", "m2", "m3", "lm", "kg", "t", "ea", "hr", "day", "item"}},
        {"DOCUMENT", "status", {"draft", "review", "active", "superseded"}},
        {"DOCUMENT", "clientVisible", {"true", "false"}},
        {"SWMS", "status", {"draft", "review", "approved", "active", "archived", "superseded"}},
    };
    for (const auto& c : cases) {
        const auto* entry = cat.find(c.type);
        ASSERT_NE(entry, nullptr) << c.type;
        const auto* field = entry->field(c.field);
        ASSERT_NE(field, nullptr) << c.type << "." << c.field;
        EXPECT_EQ(field->options, c.options) << c.type << "." << c.field;
    }
    // Vocabulary values are read by position, so the order in the source is part of what is
    // checked.
    const auto& tax = cat.vocabulary("COST_CODE_TAX_CODES")->values;
    EXPECT_EQ(tax.front().value, "GST");
    EXPECT_EQ(tax[1].label, "GST free");
    const auto& projects = cat.vocabulary("PROJECT_STATUSES")->values;
    EXPECT_EQ(projects[3].value, "under_construction");
    EXPECT_EQ(projects[3].label, "Under Construction");

    // The page's shape: select options expanded, optional members only when set.
    auto json = cat.find("TIMESHEET")->toJson();
    EXPECT_EQ(json["fields"][2]["options"], Json({"employee", "subcontractor", "labour_hire"}));
    EXPECT_FALSE(json["fields"][2].contains("optionsList"));
    EXPECT_FALSE(json.contains("hasFile"));
    EXPECT_EQ(json["deriveName"], "TIMESHEET");
    EXPECT_EQ(json["workflow"][0], Json({{"action", "submitted"}, {"label", "Submit"}, {"from", {"draft", "rejected"}},
                                        {"to", "submitted"}, {"perm", "CAN_MANAGE_TIMESHEETS"},
                                        {"hook", "timesheet_submitted_notify"}}));
}

TEST(CatalogueConsistency, MalformedSourcesAreRefusedWithTheEntryNamed)
{
    const std::string vocabularies = R"([{"key": "A_STATUSES", "values": ["open", "closed"]}])";
    struct Case {
        const char* name;
        std::string entries;
        std::string vocabularies;
        const char* mentions;
    };
    // Each malformed source must be refused, with a message that names the list, the entry type or
    // the part of the source at fault.
    const std::vector<Case> cases {
        {"unknown list",
            R"([{"type": "TASK", "title": "T", "addLabel": "A", "columns": [],
                 "fields": [{"key": "s", "label": "S", "type": "select", "optionsList": "B_STATUSES"}]}])",
            vocabularies, "B_STATUSES"},
        {"entry twice",
            R"([{"type": "TASK", "title": "T", "addLabel": "A", "fields": [], "columns": []},
                {"type": "TASK", "title": "T", "addLabel": "A", "fields": [], "columns": []}])",
            vocabularies, "TASK"},
        {"select without options",
            R"([{"type": "TASK", "title": "T", "addLabel": "A", "columns": [],
                 "fields": [{"key": "s", "label": "S", "type": "select"}]}])",
            vocabularies, "TASK"},
        {"labels not matching values", "[]", R"([{"key": "A", "values": ["x", "y"], "labels": ["X"]}])", "labels"},
        {"not JSON", "[", vocabularies, "entries"},
    };
    for (const auto& c : cases) {
        auto parsed = Catalogue::parse(c.entries, c.vocabularies);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_NE(parsed.error().message.find(c.mentions), std::string::npos) << c.name << ": " << parsed.error().message;
    }
}

// The screens show a record's classification by this list's labels: it holds
// exactly the policy's levels, in order, each with a label of words, not its key.
TEST(CatalogueConsistency, TheClassificationListNamesEveryPolicyLevelInWords)
{
    // The list must match policy::DATA_CLASSIFICATIONS value for value and in order, and each
    // label must differ from its key and contain no underscore.
    const auto* list = catalogue::catalogue().vocabulary("DATA_CLASSIFICATIONS");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> keys;
    for (const auto& value : list->values) {
        keys.push_back(value.value);
        ASSERT_TRUE(policy::parseClassification(value.value).has_value()) << value.value;
        EXPECT_NE(value.label, value.value);
        EXPECT_EQ(value.label.find('_'), std::string::npos) << value.label;
    }
    std::vector<std::string> levels;
    for (auto level : policy::DATA_CLASSIFICATIONS)
        levels.emplace_back(policy::formatClassification(level));
    EXPECT_EQ(keys, levels);
}
