// The sync API's composition; its routes live in one file per concern.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

SyncApi::SyncApi(SyncStore& store, IdentityStore& identity, const Clock& clock, const records::KindCatalogue& kinds)
    : m_store(store)
    , m_identity(identity)
    , m_clock(clock)
    , m_kinds(kinds)
{
}

} // namespace halvern::server
