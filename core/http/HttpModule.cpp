/*
 * Builds the http area's module definition: it declares one HttpClient service and, on install,
 * gives the context a newly made client.
 */
#include "http/HttpModule.h"

#include "http/HttpClient.h"

namespace halvern::http {

module::Definition module()
{
    module::Definition definition;
    definition.area = "http";
    definition.provides = {module::ServiceKey::of<HttpClient>("http::HttpClient")};
    // The default constructor scopes the client to the build's platform domain.
    definition.install = [](module::ModuleContext& context) { context.provide(std::make_unique<HttpClient>()); };
    return definition;
}

} // namespace halvern::http
