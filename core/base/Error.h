#pragma once

#include <string>
#include <utility>
#include <variant>

namespace halvern {

// The small set of failure kinds that cross the bridge. Every expected failure
// is one of these with a user-facing text; programmer errors assert instead.
enum class ErrorCode {
    Permission,      // not registered, or not granted to the caller
    InvalidArgument, // refused before the handler ran
    Failed,          // the operation ran and reported a failure
};

const char* errorCodeName(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::Failed;
    std::string message;

    static Error failed(std::string message) { return {ErrorCode::Failed, std::move(message)}; }
    static Error permission(std::string message) { return {ErrorCode::Permission, std::move(message)}; }
    static Error invalidArgument(std::string message) { return {ErrorCode::InvalidArgument, std::move(message)}; }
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

    const E& error() const { return std::get<1>(m_state); }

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
    const E& error() const { return m_error; }

private:
    E m_error;
    bool m_ok = true;
};

template <typename T>
using Result = BasicResult<T, Error>;

} // namespace halvern
