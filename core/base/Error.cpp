/*
 * Maps each error code to its wire name through one table that is checked one-to-one at compile
 * time.
 */
#include "base/Error.h"

#include "base/KeyTable.h"

namespace halvern {

namespace error_detail {

inline constexpr auto kErrorCodeKeys = keyTable<ErrorCode>({
    {ErrorCode::Permission, "permission"},
    {ErrorCode::InvalidArgument, "invalid_argument"},
    {ErrorCode::Failed, "failed"},
    {ErrorCode::NotFound, "not_found"},
    {ErrorCode::Conflict, "conflict"},
});
static_assert(kErrorCodeKeys.isOneToOne());

} // namespace error_detail

std::string_view errorCodeName(ErrorCode code)
{
    auto key = error_detail::kErrorCodeKeys.key(code);
    // A code missing from the table is named "failed".
    return key.empty() ? std::string_view("failed") : key;
}

} // namespace halvern
