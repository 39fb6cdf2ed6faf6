#pragma once

#include "base/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halvern::updates {

// How this copy of Halvern was installed decides how it is updated: a
// per-user installation is replaced by the updater; one installed by the
// system's package manager is updated through it; a development build runs
// from its build folder and is never replaced.
enum class InstallKind { PerUser, PackageManager, Development };

// The per-user layout: every version in a folder of its own under the root
// (~/.local/share/halvern/app/<version>/bin/halvern), and the link `current`
// naming the one that starts. Switching versions is one rename of the link,
// so a crash at any moment leaves one whole version current.
struct Installation {
    InstallKind kind = InstallKind::Development;
    std::filesystem::path root;
    std::filesystem::path executable;
};

// The per-user root: $XDG_DATA_HOME (or ~/.local/share) + halvern/app.
std::filesystem::path perUserRoot();
// Reads where the running executable lives.
Installation detectInstallation();

// A version as the updater accepts it in a folder name: digits and dots,
// with an optional pre-release suffix of letters, digits, dots and hyphens.
bool isValidVersion(std::string_view version);
// Negative, zero or positive as a is older than, the same as or newer than b
// (semantic versions; a pre-release sorts before its release).
int compareVersions(std::string_view a, std::string_view b);

// The operations on the layout. They block, so the updater runs them on the
// worker pool; none of them leaves a half-written version behind.
namespace layout {

// Unpacks a verified package (a gzip tarball with one top folder) into
// root/<version>, replacing a stale copy of that version that is not current.
// A package with a member that could write outside that folder is refused
// whole before anything is unpacked (see PackageArchive.h).
Result<std::filesystem::path> unpack(const std::filesystem::path& root, const std::string& version,
    const std::string& package);
// Runs <folder>/bin/halvern --self-check; it must exit 0 within the time
// and print the expected version.
Result<void> selfCheck(const std::filesystem::path& versionFolder, const std::string& version,
    std::chrono::milliseconds timeout);
// The version `current` names, if any.
std::optional<std::string> currentVersion(const std::filesystem::path& root);
// Points `current` at the version (atomically, by renaming a new link over it).
Result<void> makeCurrent(const std::filesystem::path& root, const std::string& version);
void removeVersion(const std::filesystem::path& root, const std::string& version);

} // namespace layout

// Child processes, started without a shell: arguments are never parsed.
struct ProcessOutcome {
    int exitCode = -1; // -1 when ended by a signal
    std::string output; // standard output, at most 64 KiB kept
};
Result<ProcessOutcome> runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout);
// Runs a program with its standard output written to a new file (created
// for the owner only, never through a symbolic link); its exit code.
Result<int> runProcessWritingTo(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& outputFile, std::chrono::milliseconds timeout);
// Starts a program in a session of its own (it outlives us), with extra
// environment variables.
Result<pid_t> startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment);
// The exit status of a started child once it has ended (reaped), or nothing.
std::optional<int> exitedStatus(pid_t child);
void terminate(pid_t child);

} // namespace halvern::updates
