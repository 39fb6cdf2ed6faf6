#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvern::host {

enum class Mode { Auto, Window, Serve, Call, Describe, Help, Version, SelfCheck };

struct CommandLine {
    Mode mode = Mode::Auto;
    std::optional<std::filesystem::path> dataDir;
    bool demo = false;           // host-less demo session: in-memory data seeded with the demo rows
    unsigned short port = 0;     // serve: 0 picks a free port
    std::string command;         // call: the registry command
    std::string argumentsJson;   // call: its JSON arguments ("{}" when absent)
    bool exitAfterFirstCall = false;
    bool typescript = false;     // describe: the page's TypeScript contract instead of the manifest
};

struct ParseResult {
    std::optional<CommandLine> commandLine;
    std::string error; // set when commandLine is empty
};

ParseResult parseCommandLine(const std::vector<std::string>& arguments);
std::string usageText();

} // namespace halvern::host
