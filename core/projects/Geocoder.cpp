/*
 * Looks up one address through the geocoding service's search endpoint and takes the coordinates
 * of the first place in the answer. geocode builds the query, sends it over the shared HTTP client
 * and checks the shape of the body step by step. coordinate accepts both JSON numbers and decimal
 * texts. Every failure, from a blank address to bad coordinates, ends as nullopt rather than an
 * error.
 */
#include "projects/Geocoder.h"

#include "http/HttpClient.h"

#include <charconv>
#include <cmath>

namespace halvern::projects {

namespace {

// The service sends coordinates as decimal texts; numbers are taken too.
std::optional<double> coordinate(const Json& value)
{
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // from_chars must consume the whole text and skips no whitespace, so "12.5abc", " -33.8"
        // and "" are all refused.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Catches NaN and infinities from either branch, including the texts "inf" and "nan" that
    // from_chars parses.
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

} // namespace

Task<std::optional<GeocodeHit>> Geocoder::geocode(std::string address)
{
    // An address of only whitespace never reaches the network; any other address is sent as given,
    // untrimmed.
    auto first = address.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        co_return std::nullopt;

    http::HttpRequest request;
    request.url = m_baseUrl + "/search?"
        + http::encodeQuery({{"q", address}, {"format", "json"}, {"limit", "1"}, {"countrycodes", "au"}});
    request.headers.set("Accept", "application/json");
    request.timeoutMs = kGeocodeTimeoutMs;
    auto answer = co_await m_client->send(std::move(request));
    // A failed request is treated the same as no hit.
    if (!answer)
        co_return std::nullopt;
    const Json& body = answer->body;
    // An empty array is the service's way of saying nothing was found.
    if (!body.is_array() || body.empty() || !body[0].is_object())
        co_return std::nullopt;
    const Json& place = body[0];
    auto lat = place.contains("lat") ? coordinate(place["lat"]) : std::nullopt;
    auto lon = place.contains("lon") ? coordinate(place["lon"]) : std::nullopt;
    if (!lat || !lon)
        co_return std::nullopt;
    // displayName stays empty when the place has no text name.
    GeocodeHit hit {*lat, *lon, {}};
    if (place.contains("display_name") && place["display_name"].is_string())
        hit.displayName = place["display_name"].get<std::string>();
    co_return hit;
}

} // namespace halvern::projects
