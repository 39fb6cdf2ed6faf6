/*
 * Turns the host's arguments into a CommandLine, reading them left to right, and gives the usage
 * text that goes with it. Help, version and self-check stop parsing at once. Mode words count only
 * while the mode is still Auto, so a second mode word is refused as an unknown argument. A failure
 * comes back as a ParseResult with no CommandLine and a message.
 */
#include "cli/CommandLine.h"

#include <charconv>

namespace halvern::host {

std::string usageText()
{
    return R"(Halvern desktop

Usage:
  halvern [--data-dir DIR]                  open the window (browser mode when no display is available)
  halvern [--data-dir DIR] serve [--port N] [--demo]
                                            serve the application on 127.0.0.1 for a browser
  halvern [--data-dir DIR] call COMMAND [JSON]
                                            run one command headless and print its JSON result
  halvern describe [--typescript]           print every command and event with its types (the
                                            bridge manifest), or the page's TypeScript contract
  halvern --help | --version
  halvern --self-check                      print the version once the executable and its embedded
                                            UI load (the updater runs it before switching versions)

Options:
  --data-dir DIR   keep every per-user folder (database, logs) below DIR
  --port N         the loopback port for serve (default: a free port)
  --demo           with serve: an in-memory session seeded with the demo rows; nothing is saved
)";
}

ParseResult parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    // Every failure goes out through this: no CommandLine, only the message.
    auto fail = [](std::string message) { return ParseResult {std::nullopt, std::move(message)}; };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument whatever it looks like, so in --data-dir --demo the folder is
        // --demo; at the end of the list it gives nothing.
        auto value = [&](const char* option) -> std::optional<std::string> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            (void)option;
            return arguments[++i];
        };
        // Arguments after this one are never read, while a bad one before it has already failed.
        if (argument == "--help" || argument == "-h") {
            line.mode = Mode::Help;
            return {line, {}};
        } else if (argument == "--version" || argument == "-V") {
            line.mode = Mode::Version;
            return {line, {}};
        } else if (argument == "--self-check") {
            line.mode = Mode::SelfCheck;
            return {line, {}};
        } else if (argument == "--data-dir") {
            auto dir = value("--data-dir");
            if (!dir || dir->empty())
                return fail("--data-dir needs a folder");
            line.dataDir = *dir;
        } else if (argument == "--port") {
            auto port = value("--port");
            unsigned number = 0;
            // 65535 passes and 70000 fails, as does an empty or non-numeric value; 0 is kept and
            // means any free port.
            if (!port || std::from_chars(port->data(), port->data() + port->size(), number).ec != std::errc() || number > 65535)
                return fail("--port needs a number from 0 to 65535");
            line.port = static_cast<unsigned short>(number);
        } else if (argument == "--demo") {
            line.demo = true;
        } else if (argument == "--exit-after-first-call") {
            line.exitAfterFirstCall = true;
        } else if (argument == "--window" && line.mode == Mode::Auto) {
            line.mode = Mode::Window;
        } else if (argument == "serve" && line.mode == Mode::Auto) {
            line.mode = Mode::Serve;
        } else if (argument == "describe" && line.mode == Mode::Auto) {
            line.mode = Mode::Describe;
        } else if (argument == "--typescript" && line.mode == Mode::Describe) {
            line.typescript = true;
        } else if (argument == "call" && line.mode == Mode::Auto) {
            line.mode = Mode::Call;
            if (i + 1 >= arguments.size())
                return fail("call needs a command name");
            line.command = arguments[++i];
            line.argumentsJson = "{}";
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--"))
                line.argumentsJson = arguments[++i];
        } else {
            return fail("unknown argument: " + argument);
        }
    }
    // Checked after the loop, so --demo and serve may come in either order.
    if (line.demo && line.mode != Mode::Serve)
        return fail("--demo goes with serve");
    return {line, {}};
}

} // namespace halvern::host
