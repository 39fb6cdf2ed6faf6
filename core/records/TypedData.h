#pragma once

// Typed views of a record kind's `data`. An area describes its kind's fields
// once, as a table of (JSON key, member), and reads and writes them through
// that table instead of looking up strings in services:
//
//     struct ClockData {
//         std::optional<Timestamp> startTime;
//         std::int64_t breakMinutes = 0;
//         static const auto& fields()
//         {
//             static const records::DataFields<ClockData> table {
//                 {"startTime", &ClockData::startTime}, {"breakMinutes", &ClockData::breakMinutes}};
//             return table;
//         }
//     };
//     auto clock = HALVERN_TRY(records::readData<ClockData>(entity.data, "timesheet"));
//
// A field that is absent or null keeps the member's default; a value of the
// wrong type is refused with the field named. Writing puts the table's
// fields into the data and leaves every other key as it was.

#include "base/Error.h"
#include "base/Json.h"
#include "base/Time.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::records {

template <typename R>
using DataMember = std::variant<std::string R::*, std::optional<std::string> R::*, std::int64_t R::*,
    std::optional<std::int64_t> R::*, double R::*, std::optional<double> R::*, bool R::*,
    std::optional<Timestamp> R::*, std::optional<Date> R::*, Json R::*>;

template <typename R>
struct DataField {
    std::string_view key;
    DataMember<R> member;
};

template <typename R>
using DataFields = std::vector<DataField<R>>;

namespace typed_detail {

inline Error wrongType(std::string_view kind, std::string_view key, std::string_view expected)
{
    return Error::invalidArgument(fmt::format("The {}'s {} must be {}.", kind, key, expected))
        .withReason("record.field_type")
        .withDetails(Json {{"field", std::string(key)}});
}

inline Result<std::int64_t> wholeNumber(const Json& value, std::string_view kind, std::string_view key)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // A whole number written as 3.0 by another client is still whole.
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15)
            return static_cast<std::int64_t>(number);
    }
    return wrongType(kind, key, "a whole number");
}

template <typename V>
Result<void> assign(V& out, const Json& value, std::string_view kind, std::string_view key)
{
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>) {
        if (!value.is_string())
            return wrongType(kind, key, "text");
        out = value.get<std::string>();
    } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::optional<std::int64_t>>) {
        out = HALVERN_TRY(wholeNumber(value, kind, key));
    } else if constexpr (std::is_same_v<V, double> || std::is_same_v<V, std::optional<double>>) {
        if (!value.is_number())
            return wrongType(kind, key, "a number");
        out = value.get<double>();
    } else if constexpr (std::is_same_v<V, bool>) {
        if (!value.is_boolean())
            return wrongType(kind, key, "true or false");
        out = value.get<bool>();
    } else if constexpr (std::is_same_v<V, std::optional<Timestamp>>) {
        auto parsed = value.is_string() ? Timestamp::parse(value.get<std::string>()) : std::nullopt;
        if (!parsed)
            return wrongType(kind, key, "a time (ISO 8601 with a zone)");
        out = *parsed;
    } else if constexpr (std::is_same_v<V, std::optional<Date>>) {
        auto parsed = value.is_string() ? Date::parse(value.get<std::string>()) : std::nullopt;
        if (!parsed)
            return wrongType(kind, key, "a date (YYYY-MM-DD)");
        out = *parsed;
    } else {
        out = value;
    }
    return {};
}

template <typename V>
Json toJson(const V& value)
{
    if constexpr (std::is_same_v<V, std::optional<Timestamp>> || std::is_same_v<V, std::optional<Date>>)
        return value ? Json(value->toString()) : Json(nullptr);
    else if constexpr (std::is_same_v<V, std::optional<std::string>> || std::is_same_v<V, std::optional<std::int64_t>>
        || std::is_same_v<V, std::optional<double>>)
        return value ? Json(*value) : Json(nullptr);
    else
        return Json(value);
}

} // namespace typed_detail

// The kind's fields read from a record's data (an object; anything else
// reads as no fields).
template <typename R>
Result<R> readData(const Json& data, std::string_view kind)
{
    R record {};
    if (!data.is_object())
        return record;
    for (const auto& field : R::fields()) {
        auto found = data.find(field.key);
        if (found == data.end() || found->is_null())
            continue;
        HALVERN_TRY(std::visit(
            [&](auto member) { return typed_detail::assign(record.*member, *found, kind, field.key); }, field.member));
    }
    return record;
}

// The data with the kind's fields set from `record`; other keys are kept.
template <typename R>
Json writeData(const R& record, Json data = Json::object())
{
    if (!data.is_object())
        data = Json::object();
    for (const auto& field : R::fields())
        std::visit([&](auto member) { data[std::string(field.key)] = typed_detail::toJson(record.*member); }, field.member);
    return data;
}

} // namespace halvern::records
