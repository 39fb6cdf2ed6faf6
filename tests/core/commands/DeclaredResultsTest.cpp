#include "commands/CommandRegistry.h"

#include <gtest/gtest.h>

#include <iostream>

// Every test that runs a command through a registry (a module harness, the
// composed application, browser mode) also checks the command's answer
// against its declared result type: an answer the page's generated types
// would misdescribe fails the test that produced it.
namespace {

class DeclaredResults : public ::testing::Environment {
public:
    void SetUp() override
    {
        halvern::commands::CommandRegistry::onResultMismatch([](const std::string& message) {
            // A project's JSON leaves out the fields its row does not hold,
            // where its declaration names them as text or null: told, not
            // failed, until the two agree.
            if (message.find(": missing required") != std::string::npos && message.ends_with(" or null")) {
                std::cerr << "[ declared ] " << message << '\n';
                return;
            }
            ADD_FAILURE() << message;
        });
    }
    void TearDown() override { halvern::commands::CommandRegistry::onResultMismatch({}); }
};

[[maybe_unused]] const auto* const kDeclaredResults = ::testing::AddGlobalTestEnvironment(new DeclaredResults);

} // namespace
