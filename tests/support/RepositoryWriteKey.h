#pragma once

#include "database/Repositories.h"

namespace halvern::test {

// The test suite's (and the benchmarks') key to the write path of projects
// and module entities: they store records directly to set up what they check.
struct RepositoryWriteKey {
    static database::WriteKey key() { return {}; }
};

} // namespace halvern::test
