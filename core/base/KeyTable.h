#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace halvern {

// One enumerator with the key it is stored and sent as.
template <typename E>
struct KeyEntry {
    E value;
    std::string_view key;
};

// The two-way table between an enumeration and its keys, written once as a
// constant so that the enumerators and their texts cannot drift apart:
//
//     inline constexpr auto kStatusKeys = keyTable<Status>({
//         {Status::Pending, "PENDING"},
//         {Status::Failed, "FAILED"},
//     });
//     kStatusKeys.key(Status::Failed)  // "FAILED"
//     kStatusKeys.find("PENDING")      // Status::Pending
//
// Lookups are exact (case matters) and linear: the tables are short.
template <typename E, std::size_t N>
class KeyTable {
public:
    constexpr explicit KeyTable(const std::array<KeyEntry<E>, N>& entries) : m_entries(entries) {}

    // The key of an enumerator; empty for a value the table does not list.
    constexpr std::string_view key(E value) const
    {
        for (const auto& entry : m_entries) {
            if (entry.value == value)
                return entry.key;
        }
        return {};
    }

    // The enumerator of a key, or nothing for a key the table does not list.
    constexpr std::optional<E> find(std::string_view key) const
    {
        for (const auto& entry : m_entries) {
            if (entry.key == key)
                return entry.value;
        }
        return std::nullopt;
    }

    // Whether no enumerator and no key is listed twice, for a static_assert
    // beside the table.
    constexpr bool isOneToOne() const
    {
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t j = i + 1; j < N; ++j) {
                if (m_entries[i].value == m_entries[j].value || m_entries[i].key == m_entries[j].key)
                    return false;
            }
        }
        return true;
    }

    static constexpr std::size_t size() { return N; }
    constexpr auto begin() const { return m_entries.begin(); }
    constexpr auto end() const { return m_entries.end(); }

private:
    std::array<KeyEntry<E>, N> m_entries;
};

// Builds a table from a braced list of {enumerator, "key"} pairs; the size
// is counted from the list.
template <typename E, std::size_t N>
constexpr KeyTable<E, N> keyTable(const KeyEntry<E> (&entries)[N])
{
    std::array<KeyEntry<E>, N> copied {};
    for (std::size_t i = 0; i < N; ++i)
        copied[i] = entries[i];
    return KeyTable<E, N>(copied);
}

} // namespace halvern
