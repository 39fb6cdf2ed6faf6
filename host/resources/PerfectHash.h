#pragma once

// Minimal perfect hashing over the embedded resource paths.
//
// The table is built at build time by the embed_resources tool and probed at
// run time by the host, so both sides include this header and must agree on
// every bit of the hash function. The scheme is hash-and-displace: every key
// first falls into a bucket (seed 0), and each bucket stores one displacement
// that sends all its keys to distinct slots. A positive displacement is the
// seed of a second hash; a negative one encodes the slot directly, which lets
// single-key buckets fill the slots that are still free once the crowded
// buckets have been placed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::resources::perfect_hash {

// Seeded FNV-1a with a murmur3 finaliser. FNV-1a alone mixes low bits poorly
// when seeds differ only slightly, and the displacement search walks seeds
// 1, 2, 3, ..., so the seed is spread before the loop and the result is
// avalanched after it.
constexpr std::uint32_t hash(std::string_view key, std::uint32_t seed) noexcept {
    std::uint32_t h = 2166136261u ^ (seed * 0x9E3779B1u);
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// Maps a 32-bit hash onto [0, range) with a multiply and shift, which is
// cheaper than a division and uses the well-mixed high bits.
constexpr std::uint32_t reduce(std::uint32_t h, std::size_t range) noexcept {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h) * range) >> 32);
}

// Returns the slot a key would occupy. For a key outside the set the slot is
// arbitrary, so callers must compare the key stored in that slot.
constexpr std::size_t slotFor(std::string_view key,
                              std::span<const std::int32_t> displacements,
                              std::size_t slotCount) noexcept {
    const std::int32_t d = displacements[reduce(hash(key, 0), displacements.size())];
    if (d < 0) {
        return static_cast<std::size_t>(-(static_cast<std::int64_t>(d) + 1));
    }
    return reduce(hash(key, static_cast<std::uint32_t>(d)), slotCount);
}

struct Table {
    // One displacement per bucket; there are as many buckets as keys.
    std::vector<std::int32_t> displacements;
    // slots[i] is the slot assigned to keys[i]; together they are a
    // permutation of [0, keys.size()).
    std::vector<std::size_t> slots;
};

// Builds the displacement table for a set of distinct keys. The result
// depends only on the keys and their order, so identical input gives an
// identical table. Throws std::invalid_argument for duplicate keys, which no
// table can separate.
inline Table build(std::span<const std::string_view> keys) {
    const std::size_t n = keys.size();
    Table table;
    table.slots.assign(n, 0);
    if (n == 0) {
        return table;
    }
    if (n > static_cast<std::size_t>(INT32_MAX)) {
        throw std::invalid_argument("perfect hash: too many keys");
    }

    std::vector<std::vector<std::size_t>> buckets(n);
    for (std::size_t i = 0; i < n; ++i) {
        buckets[reduce(hash(keys[i], 0), n)].push_back(i);
    }

    // Crowded buckets are the hardest to place, so they go first while most
    // slots are still free. Ties keep bucket order to stay deterministic.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    table.displacements.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> candidate;
    std::size_t nextFree = 0;

    for (const std::size_t b : order) {
        const auto& members = buckets[b];
        if (members.empty()) {
            break;
        }
        if (members.size() == 1) {
            while (taken[nextFree]) {
                ++nextFree;
            }
            taken[nextFree] = true;
            table.slots[members.front()] = nextFree;
            table.displacements[b] = -static_cast<std::int32_t>(nextFree) - 1;
            continue;
        }

        // Two equal keys hash identically under every seed, so the search
        // below would never end; reject them up front.
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = i + 1; j < members.size(); ++j) {
                if (keys[members[i]] == keys[members[j]]) {
                    throw std::invalid_argument("perfect hash: duplicate key '" +
                                                std::string(keys[members[i]]) + "'");
                }
            }
        }

        constexpr std::uint32_t kMaxSeed = 1u << 24;
        std::uint32_t seed = 1;
        for (;; ++seed) {
            if (seed >= kMaxSeed) {
                throw std::runtime_error("perfect hash: no displacement found");
            }
            candidate.clear();
            bool fits = true;
            for (const std::size_t k : members) {
                const std::size_t s = reduce(hash(keys[k], seed), n);
                if (taken[s] || std::find(candidate.begin(), candidate.end(), s) != candidate.end()) {
                    fits = false;
                    break;
                }
                candidate.push_back(s);
            }
            if (fits) {
                break;
            }
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            taken[candidate[i]] = true;
            table.slots[members[i]] = candidate[i];
        }
        table.displacements[b] = static_cast<std::int32_t>(seed);
    }
    return table;
}

}  // namespace halvern::resources::perfect_hash
