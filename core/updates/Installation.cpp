/*
 * Manages the per-user installation tree and the child processes the updater runs. Version strings
 * parse into three numbers and an optional suffix, which both vet folder names and order releases.
 * A package is written under random temporary names in the root, decompressed to a tar file and
 * checked by checkPackageArchive. It is then unpacked by tar into a staging folder and renamed to
 * root/<version>, and switching versions replaces the `current` link by one rename. Children are
 * spawned without a shell; the waiting runners kill any that outlive their time limit, while
 * startDetached leaves reaping to exitedStatus or terminate.
 */
#include "updates/Installation.h"
#include "updates/PackageArchive.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace halvern::updates {

namespace fs = std::filesystem;

namespace {

// This caps only the output runProcess keeps; the child is still read past it, so it never blocks
// on a full pipe.
constexpr std::size_t kMaxOutputBytes = 64 * 1024;

// Eight hex digits name temporary files and links, so two runs in the same root do not pick the
// same names.
std::string randomSuffix()
{
    std::random_device device;
    return fmt::format("{:08x}", device());
}

// The returned pointers point into programText and the argument strings, so both must outlive the
// list. The const_cast is there only because posix_spawn takes char*; it leaves the strings
// unchanged.
std::vector<char*> argv(const fs::path& program, const std::vector<std::string>& arguments, std::string& programText)
{
    programText = program.string();
    std::vector<char*> list {programText.data()};
    for (const auto& argument : arguments)
        list.push_back(const_cast<char*>(argument.c_str()));
    list.push_back(nullptr);
    return list;
}

// Parses "1.2.3" or "1.2.3-rc.1" into its numbers and suffix.
struct ParsedVersion {
    std::vector<unsigned long> numbers;
    std::string suffix;
};

std::optional<ParsedVersion> parseVersion(std::string_view text)
{
    ParsedVersion parsed;
    auto dash = text.find('-');
    std::string_view core = text.substr(0, dash);
    if (dash != std::string_view::npos)
        parsed.suffix = std::string(text.substr(dash + 1));
    while (true) {
        auto dot = core.find('.');
        auto part = core.substr(0, dot);
        unsigned long number = 0;
        // Each part must be 1 to 9 digits and parse completely: in "1a", from_chars stops early
        // and the part is refused. Nine digits (at most 999,999,999) always fit an unsigned long.
        if (part.empty() || part.size() > 9
            || std::from_chars(part.data(), part.data() + part.size(), number).ec != std::errc()
            || std::from_chars(part.data(), part.data() + part.size(), number).ptr != part.data() + part.size())
            return std::nullopt;
        parsed.numbers.push_back(number);
        if (dot == std::string_view::npos)
            break;
        core.remove_prefix(dot + 1);
    }
    if (parsed.numbers.size() != 3)
        return std::nullopt;
    return parsed;
}

} // namespace

fs::path perUserRoot()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // XDG_DATA_HOME counts only when absolute. Otherwise the base is $HOME/.local/share, or
    // /tmp/.local/share without a HOME; HOME=/home/u gives /home/u/.local/share/halvern/app.
    if (data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".local" / "share";
    }
    return base / "halvern" / "app";
}

Installation detectInstallation()
{
    Installation installation;
    installation.root = perUserRoot();
    std::error_code error;
    // The link names the resolved executable. If it cannot be read, the kind stays Development
    // with an empty executable path.
    installation.executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return installation;
    // The root is canonicalised so that a root reached through symbolic links compares equal to
    // the resolved executable's path. If this fails, PerUser is never chosen.
    auto root = fs::weakly_canonical(installation.root, error);
    // root/<version>/bin/halvern, reached through `current` or not.
    auto versionFolder = installation.executable.parent_path().parent_path();
    // Take /home/u/.local/share/halvern/app/1.4.0/bin/halvern: its folder is bin, the version
    // folder's parent is the root and "1.4.0" is valid, so it is PerUser. A path under /usr/ is
    // PackageManager; anything else stays Development.
    if (!error && installation.executable.parent_path().filename() == "bin" && versionFolder.parent_path() == root
        && isValidVersion(versionFolder.filename().string()))
        installation.kind = InstallKind::PerUser;
    else if (installation.executable.string().starts_with("/usr/"))
        installation.kind = InstallKind::PackageManager;
    return installation;
}

bool isValidVersion(std::string_view version)
{
    // Length is capped before parsing. parseVersion checks the three numbers, and the loop below
    // limits every character, suffix included, to letters, digits, dots and hyphens.
    if (version.size() > 64 || !parseVersion(version))
        return false;
    for (char c : version) {
        bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        if (!allowed)
            return false;
    }
    return version.find("..") == std::string_view::npos;
}

int compareVersions(std::string_view a, std::string_view b)
{
    auto left = parseVersion(a);
    auto right = parseVersion(b);
    if (!left || !right)
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    // Numbers compare element by element, so 1.10.0 is newer than 1.9.0.
    if (left->numbers != right->numbers)
        return left->numbers < right->numbers ? -1 : 1;
    if (left->suffix == right->suffix)
        return 0;
    // With equal numbers, a release beats any pre-release, so "1.2.3" is newer than "1.2.3-rc.1".
    // Two suffixes compare as plain strings, so "rc.10" sorts before "rc.9".
    if (left->suffix.empty())
        return 1;
    if (right->suffix.empty())
        return -1;
    return left->suffix < right->suffix ? -1 : 1;
}

namespace layout {

Result<fs::path> unpack(const fs::path& root, const std::string& version, const std::string& package)
{
    // The version becomes a folder name, so it is checked before any path is built from it.
    if (!isValidVersion(version))
        return Error::invalidArgument("The update's version is not a version number: " + version);
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        return Error::failed(fmt::format("Cannot create {}: {}", root.string(), error.message()));
    // Refusing the current version keeps the remove_all further down from ever deleting the copy
    // `current` names.
    if (layout::currentVersion(root) == version)
        return Error::conflict(fmt::format("Version {} is already installed and current", version));

    auto suffix = randomSuffix();
    auto archive = root / fmt::format(".download-{}.tar.gz", suffix);
    auto staging = root / fmt::format(".staging-{}", suffix);
    auto cleanup = [&] {
        std::error_code ignored;
        fs::remove(archive, ignored);
        fs::remove_all(staging, ignored);
    };
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(package.data(), static_cast<std::streamsize>(package.size()));
        out.close();
        // Checking the stream after close catches a write that failed only when buffered data was
        // flushed.
        if (!out) {
            cleanup();
            return Error::failed("Cannot write the downloaded package to " + root.string());
        }
    }
    // The package was verified before this; still, every member is checked
    // before a byte is unpacked: nothing may land outside the new version's
    // folder (see checkPackageArchive). The check reads the very file tar
    // then unpacks, uncompressed once.
    auto tarFile = root / fmt::format(".download-{}.tar", suffix);
    auto removeTar = [&] {
        std::error_code ignored;
        fs::remove(tarFile, ignored);
    };
    // gzip writes the tar to a new file of its own. A non-zero exit is reported as not gzip; a
    // spawn failure or a timeout is reported with its message.
    auto decompressed = runProcessWritingTo("/bin/gzip", {"-dc", archive.string()}, tarFile, std::chrono::seconds(120));
    if (!decompressed || *decompressed != 0) {
        removeTar();
        cleanup();
        return Error::failed("The package could not be unpacked"
            + (decompressed ? std::string(": it is not a gzip file") : ": " + decompressed.error().message));
    }
    // The check reads the same decompressed file that tar unpacks, so what was checked is what
    // lands.
    if (auto checked = checkPackageArchive(tarFile); !checked) {
        removeTar();
        cleanup();
        return checked.error();
    }
    fs::create_directory(staging, error);
    // tar takes a fixed argument list.
    auto unpacked = runProcess("/bin/tar",
        {"-xf", tarFile.string(), "-C", staging.string(), "--strip-components=1", "--no-same-owner"},
        std::chrono::seconds(120));
    removeTar();
    if (!unpacked || unpacked->exitCode != 0) {
        cleanup();
        return Error::failed("The package could not be unpacked"
            + (unpacked ? std::string() : ": " + unpacked.error().message));
    }
    // A package without the executable would leave a version that cannot start, so it is refused
    // before anything moves into place.
    if (!fs::is_regular_file(staging / "bin" / "halvern")) {
        cleanup();
        return Error::failed("The package holds no bin/halvern");
    }
    auto target = root / version;
    // Any stale copy of this version is removed first, because rename fails onto a non-empty
    // directory. It cannot be the current copy, as checked above.
    fs::remove_all(target, error);
    fs::rename(staging, target, error);
    std::error_code ignored;
    fs::remove(archive, ignored);
    if (error) {
        cleanup();
        return Error::failed(fmt::format("Cannot move the new version into place: {}", error.message()));
    }
    return target;
}

Result<void> selfCheck(const fs::path& versionFolder, const std::string& version, std::chrono::milliseconds timeout)
{
    // The new binary runs with --self-check and no shell; a spawn failure or a timeout means it
    // does not start.
    auto outcome = runProcess(versionFolder / "bin" / "halvern", {"--self-check"}, timeout);
    if (!outcome)
        return Error::failed(fmt::format("The new version {} does not start: {}", version, outcome.error().message));
    std::string reported = outcome->output;
    // Trailing newlines, carriage returns and spaces are trimmed, so an output of "1.4.0\n"
    // matches "1.4.0".
    while (!reported.empty() && (reported.back() == '\n' || reported.back() == '\r' || reported.back() == ' '))
        reported.pop_back();
    if (outcome->exitCode != 0)
        return Error::failed(fmt::format("The new version {} failed its start-up check (exit {})", version,
            outcome->exitCode));
    if (reported != version)
        return Error::failed(fmt::format("The package announced as {} holds version {}", version,
            reported.substr(0, 64)));
    return {};
}

std::optional<std::string> currentVersion(const fs::path& root)
{
    std::error_code error;
    auto target = fs::read_symlink(root / "current", error);
    if (error)
        return std::nullopt;
    return target.filename().string();
}

Result<void> makeCurrent(const fs::path& root, const std::string& version)
{
    if (!isValidVersion(version))
        return Error::invalidArgument("Not a version: " + version);
    // The new link first gets a random temporary name. Renaming it over `current` replaces the old
    // link in one step; on any failure the temporary link is removed and the old `current` stays.
    auto link = root / fmt::format(".current-{}", randomSuffix());
    std::error_code error;
    // Relative, so the whole tree can be moved.
    fs::create_directory_symlink(version, link, error);
    if (!error)
        fs::rename(link, root / "current", error);
    if (error) {
        std::error_code ignored;
        fs::remove(link, ignored);
        return Error::failed(fmt::format("Cannot switch to version {}: {}", version, error.message()));
    }
    return {};
}

void removeVersion(const fs::path& root, const std::string& version)
{
    // Nothing happens for an invalid name or the current version, so the folder `current` names is
    // never removed this way.
    if (!isValidVersion(version) || layout::currentVersion(root) == version)
        return;
    std::error_code ignored;
    fs::remove_all(root / version, ignored);
}

} // namespace layout

Result<ProcessOutcome> runProcess(const fs::path& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds timeout)
{
    // O_CLOEXEC keeps both ends out of the child, except the copy dup2 places on its standard
    // output, which does not inherit the flag.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return Error::failed(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string programText;
    auto list = argv(program, arguments, programText);
    pid_t child = 0;
    int spawned = posix_spawn(&child, programText.c_str(), &actions, nullptr, list.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return Error::failed(fmt::format("cannot run {}: {}", program.filename().string(), std::strerror(spawned)));
    }

    ProcessOutcome outcome;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd entry {pipeEnds[0], POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        auto got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0)
            break; // the child closed its output
        // A chunk is appended whenever the kept output is under 64 KiB, so up to 64 KiB plus 4095
        // bytes can be kept. Later chunks are read and dropped.
        if (outcome.output.size() < kMaxOutputBytes)
            outcome.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    // The output is closed; the child ends at once or is ended here.
    int status = 0;
    while (true) {
        // After a kill the wait blocks. Otherwise it checks every 10 ms until the deadline and
        // then kills the child.
        pid_t done = ::waitpid(child, &status, timedOut ? 0 : WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return Error::failed(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            timedOut = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (timedOut)
        return Error::failed(fmt::format("{} did not finish within {} ms", program.filename().string(), timeout.count()));
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

Result<int> runProcessWritingTo(const fs::path& program, const std::vector<std::string>& arguments,
    const fs::path& outputFile, std::chrono::milliseconds timeout)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    std::string programText;
    auto list = argv(program, arguments, programText);
    pid_t child = 0;
    int spawned = posix_spawn(&child, programText.c_str(), &actions, nullptr, list.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return Error::failed(fmt::format("cannot run {}: {}", program.filename().string(), std::strerror(spawned)));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // The loop checks for the exit every 5 ms. At the deadline the child is killed and then
        // reaped, so no zombie remains.
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return Error::failed(std::string("waitpid: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return Error::failed(
                fmt::format("{} did not finish within {} ms", program.filename().string(), timeout.count()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<pid_t> startDetached(const fs::path& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment)
{
    // The current environment is copied without any variable being overridden, then the extras are
    // appended. With LANG=en set and the extra {"LANG", "C"}, the child sees only LANG=C.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : environment)
            replaced = replaced || text.starts_with(name + "=");
        if (!replaced)
            variables.emplace_back(text);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    // envp points into the strings of variables, which is not changed after this, so the pointers
    // stay valid through posix_spawn.
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string programText;
    auto list = argv(program, arguments, programText);
    pid_t child = 0;
    int spawned = posix_spawn(&child, programText.c_str(), nullptr, &attributes, list.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return Error::failed(fmt::format("cannot start {}: {}", program.string(), std::strerror(spawned)));
    return child;
}

std::optional<int> exitedStatus(pid_t child)
{
    int status = 0;
    // This does not block: it returns nothing while the child runs. Once the child has been
    // reaped, later calls find no child and also return nothing.
    if (::waitpid(child, &status, WNOHANG) != child)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void terminate(pid_t child)
{
    ::kill(child, SIGTERM);
    // SIGTERM is sent first, then up to 50 checks 20 ms apart (about one second). After that comes
    // SIGKILL and a blocking wait that reaps the child.
    for (int i = 0; i < 50; ++i) {
        if (exitedStatus(child))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace halvern::updates
