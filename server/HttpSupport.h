#pragma once

#include "base/Json.h"
#include "httpserver/HttpServer.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::server {

namespace http = httpserver::http;

// What a route answers: a status and a JSON body (none for 204). Failures
// answer {"error": text}.
struct Reply {
    http::status status = http::status::ok;
    Json body;
};

inline Reply ok(Json body) { return Reply {http::status::ok, std::move(body)}; }
inline Reply created(Json body) { return Reply {http::status::created, std::move(body)}; }
inline Reply failure(http::status status, std::string message)
{
    return Reply {status, Json {{"error", std::move(message)}}};
}
inline Reply badRequest(std::string message) { return failure(http::status::bad_request, std::move(message)); }
inline Reply unauthorised(std::string message) { return failure(http::status::unauthorized, std::move(message)); }
inline Reply forbidden(std::string message) { return failure(http::status::forbidden, std::move(message)); }
inline Reply notFound(std::string message) { return failure(http::status::not_found, std::move(message)); }
inline Reply internalError() { return failure(http::status::internal_server_error, "Internal server error"); }

// Decodes %XX escapes of one path segment or query value; nullopt for a
// broken escape. With `plusIsSpace` (query strings) "+" stands for a blank.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// The query parameters of a request target ("/path?a=1&b=x%20y"); a
// parameter given twice keeps its first value; broken escapes are dropped.
std::map<std::string, std::string> queryParameters(std::string_view target);

} // namespace halvern::server
