/*
 * Serialises the state for the state event; an empty optional becomes JSON null rather than being
 * dropped, so all five keys are always present.
 */
#include "network/NetworkState.h"

namespace halvern::network {

Json NetworkState::toJson() const
{
    Json json = Json::object();
    json["isOnline"] = isOnline;
    json["isPlatformReachable"] = isPlatformReachable ? Json(*isPlatformReachable) : Json(nullptr);
    json["lastCheckedAt"] = lastCheckedAt ? Json(*lastCheckedAt) : Json(nullptr);
    json["latencyMs"] = latencyMs ? Json(*latencyMs) : Json(nullptr);
    json["checking"] = checking;
    return json;
}

} // namespace halvern::network
