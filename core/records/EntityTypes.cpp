/*
 * Thin helpers over the ENTITY_TYPES key table: they map between enumerators and stored keys, list
 * every key in table order, and convert a type name between the upper-case key form and the
 * lower-case sync and sentence forms.
 */
#include "records/EntityTypes.h"

#include <algorithm>
#include <cctype>

namespace halvern::records {

std::string_view entityTypeKey(EntityType type) { return ENTITY_TYPES.key(type); }

std::optional<EntityType> parseEntityType(std::string_view key) { return ENTITY_TYPES.find(key); }

std::vector<std::string> entityTypeKeys()
{
    std::vector<std::string> keys;
    for (const auto& entry : ENTITY_TYPES)
        keys.emplace_back(entry.key);
    return keys;
}

std::string lowerType(std::string_view type)
{
    std::string lower(type);
    // Lower-casing a key gives its sync type: "PURCHASE_ORDER" becomes "purchase_order".
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string upperType(std::string_view type)
{
    std::string upper(type);
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string nounOf(std::string_view type)
{
    auto noun = lowerType(type);
    // "PURCHASE_ORDER" is lower-cased and each underscore becomes a space, giving "purchase
    // order".
    std::replace(noun.begin(), noun.end(), '_', ' ');
    return noun;
}

} // namespace halvern::records
