#pragma once

#include "base/Json.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace halvern {

// The small set of failure kinds that cross the bridge. Every expected failure
// is one of these with a user-facing text; programmer errors assert instead.
enum class ErrorCode {
    Permission,      // not registered, or not granted to the caller
    InvalidArgument, // refused before the handler ran
    Failed,          // the operation ran and reported a failure
    NotFound,        // the record or thing asked for does not exist
    Conflict,        // the change collides with the stored state
};

// "permission", "invalid_argument", "failed", "not_found", "conflict".
std::string_view errorCodeName(ErrorCode code);

// Stable reasons that are not derived from another vocabulary. Reasons are
// dotted, area first, so that the page can branch on them without reading
// the message: "auth.<code>" comes from AuthErrorCode, "policy.<key>" from
// PolicyReason, and the ones below are spelled out here.
namespace reasons {
inline constexpr std::string_view kCommandUnknown = "command.unknown";
inline constexpr std::string_view kCommandNotAllowed = "command.not_allowed";
inline constexpr std::string_view kCommandInvalidArguments = "command.invalid_arguments";
inline constexpr std::string_view kAmountOutOfRange = "amount.out_of_range";
inline constexpr std::string_view kPageInvalidCursor = "page.invalid_cursor";
inline constexpr std::string_view kDatabaseClosed = "database.closed";
inline constexpr std::string_view kDatabaseTransaction = "database.transaction";
// Kept for the sync engine: a change that collides with the platform's copy.
inline constexpr std::string_view kSyncConflict = "sync.conflict";
// A command the caller's session (or its absence) does not allow.
inline constexpr std::string_view kSignInRequired = "auth.sign_in_required";
inline constexpr std::string_view kPermissionDenied = "auth.permission_denied";
} // namespace reasons

// An expected failure: its kind, the text the user reads, and optionally a
// stable reason and details (a JSON object) for the caller to act on.
struct Error {
    ErrorCode code = ErrorCode::Failed;
    std::string message;
    // Dotted and stable, e.g. "auth.invalid_credentials"; empty when the
    // code says all there is to say.
    std::string reason;
    // A JSON object of named values, or null for none. Never secrets.
    Json details = nullptr;

    static Error failed(std::string message) { return {ErrorCode::Failed, std::move(message)}; }
    static Error permission(std::string message) { return {ErrorCode::Permission, std::move(message)}; }
    static Error invalidArgument(std::string message) { return {ErrorCode::InvalidArgument, std::move(message)}; }
    static Error notFound(std::string message) { return {ErrorCode::NotFound, std::move(message)}; }
    static Error conflict(std::string message) { return {ErrorCode::Conflict, std::move(message)}; }

    // The same error with a reason or details added:
    // Error::permission(text).withReason("policy.device_blocked").
    Error withReason(std::string_view value) &&
    {
        reason = std::string(value);
        return std::move(*this);
    }
    Error withDetails(Json value) &&
    {
        details = std::move(value);
        return std::move(*this);
    }
};

// A value or an error. Expected failures travel as values so that callers see
// them in the signature; exceptions are kept for ending an operation that
// cannot go on. The error type is Error almost everywhere; a subsystem with
// a richer vocabulary (identity's AuthError) uses its own.
template <typename T, typename E = Error>
class [[nodiscard]] BasicResult {
public:
    BasicResult(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    BasicResult(E error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    const E& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, E> m_state;
};

template <typename E>
class [[nodiscard]] BasicResult<void, E> {
public:
    BasicResult() = default;
    BasicResult(E error) : m_error(std::move(error)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }
    // Nothing to unwrap; lets HALVERN_TRY take a Result<void> like any other.
    void value() const {}

private:
    E m_error;
    bool m_ok = true;
};

template <typename T>
using Result = BasicResult<T, Error>;

} // namespace halvern

// Unwraps a result or hands its error to the caller:
//     auto rows = HALVERN_TRY(db.select(sql, params));
// replaces "auto rows = ...; if (!rows) return rows.error();". The value of
// a temporary result is moved out, that of a named one copied; a
// Result<void> yields nothing. The enclosing function must
// return a result that its error converts to. Coroutines cannot `return`:
// they use HALVERN_CO_TRY, which ends them with `co_return` instead and may
// wrap a `co_await` expression.
//
// Both are GNU statement expressions, which Clang (the project's compiler) supports.
#define HALVERN_TRY(expr)                                                                                  \
    ({                                                                                                     \
        auto&& halvern_try_result_ = (expr);                                                               \
        if (!halvern_try_result_)                                                                          \
            return std::forward<decltype(halvern_try_result_)>(halvern_try_result_).error();               \
        std::forward<decltype(halvern_try_result_)>(halvern_try_result_).value();                          \
    })

#define HALVERN_CO_TRY(expr)                                                                               \
    ({                                                                                                     \
        auto&& halvern_try_result_ = (expr);                                                               \
        if (!halvern_try_result_)                                                                          \
            co_return std::forward<decltype(halvern_try_result_)>(halvern_try_result_).error();            \
        std::forward<decltype(halvern_try_result_)>(halvern_try_result_).value();                          \
    })
