#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace halvern {

// An identifier that knows what it identifies. Ids are text (mostly UUIDs),
// and many records carry two or three of them side by side (a row id, the
// record's own id, its project's); typing them makes passing one where the
// other is expected a compile error:
//
//     using EntityId = Id<struct EntityIdTag>;
//     repositories.entities.get("DEFECT", EntityId(defectId));
//
// Construction from text is explicit; the text comes back with text().
template <typename Tag>
class Id {
public:
    Id() = default;
    explicit Id(std::string text) : m_text(std::move(text)) {}
    explicit Id(std::string_view text) : m_text(text) {}
    explicit Id(const char* text) : m_text(text) {}

    const std::string& text() const { return m_text; }
    bool empty() const { return m_text.empty(); }

    auto operator<=>(const Id&) const = default;

    Json toJson() const { return m_text; }
    // Any text but the empty one.
    static Result<Id> fromJson(const Json& json)
    {
        if (!json.is_string() || json.get_ref<const std::string&>().empty())
            return Error::invalidArgument("an identifier must be non-empty text");
        return Id(json.get<std::string>());
    }

private:
    std::string m_text;
};

} // namespace halvern

template <typename Tag>
struct std::hash<halvern::Id<Tag>> {
    std::size_t operator()(const halvern::Id<Tag>& id) const noexcept { return std::hash<std::string>()(id.text()); }
};
