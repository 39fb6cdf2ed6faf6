#pragma once

#include "TestSupport.h"
#include "module/Module.h"

#include <stdexcept>

namespace halvern::test {

// A few areas installed on their own, as the application would install them,
// with the page's grants for calls: for tests of one area's commands.
class ModuleHarness {
public:
    explicit ModuleHarness(std::vector<module::Definition> modules)
    {
        auto installed = module::installModules(modules, loop, events, registry, services, startup, environment, owned);
        if (!installed)
            throw std::runtime_error(installed.error().message);
    }
    ~ModuleHarness()
    {
        while (!owned.empty())
            owned.pop_back();
    }

    Result<Json> call(std::string name, Json args = Json::object())
    {
        return loop.runSync(registry.invoke(std::move(name), std::move(args), registry.pageCapability()));
    }

    EventLoop loop;
    RunningLoop running {loop};
    EventBus events;
    commands::CommandRegistry registry;
    module::Services services;
    module::Startup startup;
    module::Environment environment;
    std::vector<std::shared_ptr<void>> owned;
};

} // namespace halvern::test
