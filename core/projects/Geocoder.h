#pragma once

#include "base/Task.h"

#include <optional>
#include <string>

namespace halvern::http {
class HttpClient;
}

namespace halvern::projects {

// The public geocoding service the project forms (and the first-run
// wizard's first project) use.
inline constexpr std::string_view kDefaultGeocoderUrl = "https://nominatim.openstreetmap.org";
inline constexpr long kGeocodeTimeoutMs = 12000;

struct GeocodeHit {
    double lat = 0;
    double lon = 0;
    std::string displayName;
};

// Turns a street address into coordinates through the geocoding service's
// `/search`, over the application's one HTTP client. The network is best
// effort here: no hit, an answer that is not a list of places with finite
// coordinates, or any failure answers nothing, never an error.
class Geocoder {
public:
    Geocoder(http::HttpClient& client, std::string baseUrl = std::string(kDefaultGeocoderUrl))
        : m_client(&client)
        , m_baseUrl(std::move(baseUrl))
    {
    }

    Task<std::optional<GeocodeHit>> geocode(std::string address);

private:
    http::HttpClient* m_client;
    std::string m_baseUrl;
};

} // namespace halvern::projects
