/*
 * Publishes the policy area's one command, which returns a table of which device trusts may hold
 * each data classification, along with literal types that name the levels and trusts. The type
 * helpers and the matrix both take their names from the same format functions and enum lists, so
 * the schema and the data cannot drift apart. The matrix is computed once from
 * classificationAllowsDevice, and the install callback registers a command that returns it.
 */
#include "policy/PolicyModule.h"

#include "policy/Classification.h"

namespace halvern::policy {

commands::Type classificationType()
{
    // The literal keeps the order of DATA_CLASSIFICATIONS, so the schema lists exactly the texts
    // that formatClassification gives the matrix rows.
    std::vector<std::string> values;
    for (auto classification : DATA_CLASSIFICATIONS)
        values.emplace_back(formatClassification(classification));
    return commands::Type::literal(std::move(values)).named("DataClassification");
}

commands::Type deviceTrustType()
{
    std::vector<std::string> values;
    for (auto trust : DEVICE_TRUSTS)
        values.emplace_back(formatDeviceTrust(trust));
    return commands::Type::literal(std::move(values)).named("DeviceTrust");
}

const Json& classificationMatrix()
{
    // The table never changes while the process runs, so the answer is built
    // once and copied out.
    static const Json matrix = [] {
        Json rows = Json::array();
        for (auto classification : DATA_CLASSIFICATIONS) {
            Json row {{"classification", formatClassification(classification)}};
            for (auto trust : DEVICE_TRUSTS)
                row[std::string(formatDeviceTrust(trust))] = classificationAllowsDevice(classification, trust);
            rows.push_back(std::move(row));
        }
        return rows;
    }();
    return matrix;
}

module::Definition module()
{
    using commands::Type;
    // Built from the same DEVICE_TRUSTS loop as the matrix, so adding a trust adds a column to
    // both the schema and the data.
    std::vector<Type::Field> row {commands::required("classification", classificationType())};
    for (auto trust : DEVICE_TRUSTS)
        row.push_back(commands::required(std::string(formatDeviceTrust(trust)), Type::boolean()));
    auto matrixRow = Type::object(std::move(row))
                         .named("ClassificationMatrixRow", "Whether a device of each trust may hold data of one level.");

    module::Definition definition;
    definition.area = "policy";
    // [=] copies matrixRow into the callback, so the type is still alive when install runs after
    // module() has returned.
    definition.install = [=](module::ModuleContext& context) {
        context.commands().add(
            commands::CommandSpec {"policy.classificationMatrix", Type::object({}), Type::array(matrixRow)},
            [](const Json&) -> Task<Result<Json>> { co_return classificationMatrix(); });
    };
    return definition;
}

} // namespace halvern::policy
