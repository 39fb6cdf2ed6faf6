/*
 * Reads typed fields out of one JSON record received from the platform. Every absence or type
 * mismatch becomes an invalid-argument Error tagged kReasonInvalidResponse, and its message names
 * the record and the key. Required readers go through required(), which refuses only a missing
 * key; a present null then fails the reader's own type check. Optional readers go through
 * present(), which treats a missing key and a null the same. Callers check requireObject first and
 * then call one reader per field, passing the first failure up with HALVERN_TRY.
 */
#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/KeyTable.h"
#include "base/Time.h"
#include "sync/SyncRecords.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::sync::detail {

// Reads the fields of one record the platform sent. Every refusal names the
// record and the field, so that a malformed answer can be traced without
// logging the answer itself.
class FieldReader {
public:
    // Keeps a reference to the JSON and a view of the record name, not copies. Both must outlive
    // the reader.
    FieldReader(const Json& json, std::string_view record) : m_json(json), m_record(record) {}

    Result<void> requireObject() const
    {
        if (!m_json.is_object())
            return Error::invalidArgument(fmt::format("The platform sent a {} that is not a JSON object.", m_record))
                .withReason(kReasonInvalidResponse);
        return {};
    }

    Result<std::string> text(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_string())
            return mistyped(key, "text");
        return value->get<std::string>();
    }

    // Absent or null is nothing.
    Result<std::optional<std::string>> optionalText(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<std::string>();
        if (!value->is_string())
            return mistyped(key, "text or null");
        return std::optional<std::string>(value->get<std::string>());
    }

    Result<std::int64_t> integer(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        // Floating values such as 3.0 fail the integer check. An unsigned value above INT64_MAX,
        // such as 9223372036854775808, is refused as well, because reading it as int64 would not
        // give the sent number.
        if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
            return mistyped(key, "an integer");
        return value->get<std::int64_t>();
    }

    Result<bool> boolean(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_boolean())
            return mistyped(key, "true or false");
        return value->get<bool>();
    }

    Result<Timestamp> time(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        // Unlike optionalTime, a present null reaches Timestamp::fromJson here and is judged
        // there, not treated as absent.
        auto when = Timestamp::fromJson(*value);
        if (!when)
            return mistyped(key, "an ISO-8601 time");
        return *when;
    }

    Result<std::optional<Timestamp>> optionalTime(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<Timestamp>();
        auto when = Timestamp::fromJson(*value);
        if (!when)
            return mistyped(key, "an ISO-8601 time or null");
        return std::optional<Timestamp>(*when);
    }

    // An object, or null (also when absent).
    Result<Json> objectOrNull(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return Json(nullptr);
        if (!value->is_object())
            return mistyped(key, "an object or null");
        return *value;
    }

    Result<Json> object(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_object())
            return mistyped(key, "an object");
        return *value;
    }

    Result<std::vector<std::string>> textList(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        return textListOf(key, *value);
    }

    Result<std::optional<std::vector<std::string>>> optionalTextList(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<std::vector<std::string>>();
        // A value that is present but is not a list of texts is an error, not nothing.
        return std::optional<std::vector<std::string>>(HALVERN_TRY(textListOf(key, *value)));
    }

    // The field must be text that matches one of the table's keys. On a miss, the error lists
    // every key the table accepts.
    template <typename E, std::size_t N>
    Result<E> key(std::string_view key, const KeyTable<E, N>& table) const
    {
        const Json* value = HALVERN_TRY(required(key));
        return keyOf(key, *value, table);
    }

    template <typename E, std::size_t N>
    Result<std::optional<E>> optionalKey(std::string_view key, const KeyTable<E, N>& table) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<E>();
        return std::optional<E>(HALVERN_TRY(keyOf(key, *value, table)));
    }

    // The list under the key, each element read by `read`.
    template <typename T>
    Result<std::vector<T>> list(std::string_view key, Result<T> (*read)(const Json&)) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_array())
            return mistyped(key, "a list");
        std::vector<T> items;
        items.reserve(value->size());
        // Stops at the first element that fails. The message is prefixed with a 1-based position,
        // so a bad third element of "grants" reads "Item 3 of "grants": ...".
        for (std::size_t i = 0; i < value->size(); ++i) {
            auto item = read((*value)[i]);
            if (!item) {
                Error error = item.error();
                error.message = fmt::format("Item {} of \"{}\": {}", i + 1, key, error.message);
                return error;
            }
            items.push_back(std::move(item).value());
        }
        return items;
    }

private:
    const Json* present(std::string_view key) const
    {
        auto found = m_json.find(key);
        // Null counts as missing, so the optional readers give nothing for both {"k": null} and
        // {}.
        if (found == m_json.end() || found->is_null())
            return nullptr;
        return &*found;
    }

    Result<const Json*> required(std::string_view key) const
    {
        auto found = m_json.find(key);
        // Only a missing key fails here. A null is handed back, so text() on {"name": null}
        // reports "is not text" rather than "without "name"".
        if (found == m_json.end())
            return Error::invalidArgument(fmt::format("The platform sent a {} without \"{}\".", m_record, key))
                .withReason(kReasonInvalidResponse);
        return &*found;
    }

    Error mistyped(std::string_view key, std::string_view expected) const
    {
        return Error::invalidArgument(
                   fmt::format("The platform sent a {} whose \"{}\" is not {}.", m_record, key, expected))
            .withReason(kReasonInvalidResponse);
    }

    Result<std::vector<std::string>> textListOf(std::string_view key, const Json& value) const
    {
        if (!value.is_array())
            return mistyped(key, "a list of texts");
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (const auto& element : value) {
            if (!element.is_string())
                return mistyped(key, "a list of texts");
            texts.push_back(element.get<std::string>());
        }
        return texts;
    }

    template <typename E, std::size_t N>
    Result<E> keyOf(std::string_view key, const Json& value, const KeyTable<E, N>& table) const
    {
        // Both a non-text value and an unknown text fall through to the same error.
        if (value.is_string()) {
            if (auto known = table.find(value.get_ref<const std::string&>()))
                return *known;
        }
        std::string keys;
        // Joins the table's keys in table order with ", ", so keys A and B give "one of A, B".
        for (const auto& entry : table)
            keys += (keys.empty() ? "" : ", ") + std::string(entry.key);
        return mistyped(key, "one of " + keys);
    }

    const Json& m_json;
    std::string_view m_record;
};

} // namespace halvern::sync::detail
