/*
 * Checks the update endpoint, downloads and verifies the offered package, installs it into the
 * per-user layout and restarts into it, rolling back when the new version does not start. check
 * builds the endpoint URL from the configured template and parses the answer through
 * AvailableUpdate::fromJson. downloadAndInstall refuses installations that are not per-user,
 * checks the signature prerequisites, then downloads, verifies and unpacks the package, and
 * records the version it replaced. restart must follow a successful install: it starts the new
 * binary with an environment variable naming a file, which the new process's reportStarted fills
 * with its version while restart polls for it.
 */
#include "updates/Updater.h"

#include "http/HttpClient.h"
#include "logging/Logger.h"
#include "updates/Minisign.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace halvern::updates {

namespace fs = std::filesystem;

namespace {

// Byte limits on what the endpoint may send: the whole JSON answer, the notes that are kept
// (longer notes are cut, not refused) and the package URL.
constexpr std::size_t kMaxAnswerBytes = 256 * 1024;
constexpr std::size_t kMaxNotesBytes = 16 * 1024;
constexpr std::size_t kMaxUrlBytes = 2048;

// Replaces every occurrence, resuming the search after the inserted text so that a replacement
// containing `from` is not rewritten again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string kPackageManagerMessage =
    "This copy of Halvern was installed by the system's package manager: updates come through it "
    "(sudo apt update && sudo apt upgrade).";

} // namespace

Result<AvailableUpdate> AvailableUpdate::fromJson(const Json& body)
{
    // Each refusal names what was wrong, after one shared sentence.
    auto refuse = [](std::string what) { return Error::invalidArgument("The update endpoint's answer was refused: " + what); };
    if (!body.is_object())
        return refuse("it is not a JSON object");
    AvailableUpdate update;
    // Yields nothing when the field is missing, is not a string, or is longer than limit bytes, so
    // an oversized version is refused as no valid version rather than truncated.
    auto text = [&](const char* name, std::size_t limit) -> std::optional<std::string> {
        auto found = body.find(name);
        if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().size() > limit)
            return std::nullopt;
        return found->get<std::string>();
    };
    auto version = text("version", 64);
    if (!version || !isValidVersion(*version))
        return refuse("no valid version");
    update.version = *version;
    auto url = text("url", kMaxUrlBytes);
    if (!url || url->empty())
        return refuse("no package URL");
    update.url = *url;
    // The signature may be empty here; its form is checked only later, when downloadAndInstall
    // parses it.
    auto signature = text("signature", 16 * 1024);
    if (!signature)
        return refuse("no signature");
    update.signature = *signature;
    // Absent or null notes and size are allowed; notes beyond kMaxNotesBytes are cut to that
    // length, while a size that is negative, fractional or text refuses the whole answer.
    if (auto notes = body.find("notes"); notes != body.end() && !notes->is_null()) {
        if (!notes->is_string())
            return refuse("the notes are not text");
        update.notes = notes->get<std::string>().substr(0, kMaxNotesBytes);
    }
    if (auto size = body.find("size"); size != body.end() && !size->is_null()) {
        if (!size->is_number_unsigned())
            return refuse("the size is not a number of bytes");
        update.size = size->get<std::uint64_t>();
    }
    return update;
}

// Writes the version into the file named by the environment variable, replacing its contents;
// restart in the older process compares that text with the version it started.
void reportStarted(std::string_view version)
{
    const char* file = std::getenv(kStartedFileVariable);
    if (!file || !*file)
        return;
    std::ofstream out(file, std::ios::trunc);
    out << version;
    out.close();
    // Only this process reports; what it starts later does not.
    ::unsetenv(kStartedFileVariable);
}

Updater::Updater(EventLoop& loop, http::HttpClient& client, UpdaterConfig config)
    : m_loop(loop)
    , m_client(client)
    , m_config(std::move(config))
{
}

std::string Updater::endpointUrl() const
{
    // With no endpoint function the URL is empty, which check reports as no configured endpoint;
    // each placeholder is replaced by its percent-encoded value.
    std::string url = m_config.endpoint ? m_config.endpoint() : std::string();
    url = replaceAll(std::move(url), "{{target}}", http::percentEncode(m_config.target));
    url = replaceAll(std::move(url), "{{arch}}", http::percentEncode(m_config.arch));
    return replaceAll(std::move(url), "{{current_version}}", http::percentEncode(m_config.currentVersion));
}

std::string Updater::packageUrl(const std::string& url) const
{
    // Full URLs and protocol-relative ones starting with // are used as they stand; only a
    // single-slash path is resolved.
    if (!url.starts_with("/") || url.starts_with("//"))
        return url;
    // A path is served by the endpoint's own origin.
    auto endpoint = endpointUrl();
    auto scheme = endpoint.find("://");
    if (scheme == std::string::npos)
        return url;
    auto pathStart = endpoint.find('/', scheme + 3);
    return endpoint.substr(0, pathStart) + url;
}

Result<void> Updater::installable() const
{
    // Only per-user installations update; a development build's message names the folder its
    // executable runs from.
    switch (m_config.installation.kind) {
    case InstallKind::PerUser:
        return {};
    case InstallKind::PackageManager:
        return Error::failed(kPackageManagerMessage);
    case InstallKind::Development:
        break;
    }
    return Error::failed(fmt::format("This build runs from {}, not from a per-user installation: only the per-user "
                                     "installation updates itself.",
        m_config.installation.executable.parent_path().string()));
}

Task<Result<std::optional<AvailableUpdate>>> Updater::check()
{
    // Package-manager installs are refused before any request, while a development build may still
    // check and is refused only when it installs.
    if (m_config.installation.kind == InstallKind::PackageManager)
        co_return Error::failed(kPackageManagerMessage);
    auto url = endpointUrl();
    if (url.empty())
        co_return Error::failed("No update endpoint is configured");
    http::HttpRequest request;
    request.url = url;
    request.timeoutMs = static_cast<long>(m_config.checkTimeout.count());
    request.maxResponseBytes = kMaxAnswerBytes;
    auto answer = co_await m_client.send(std::move(request));
    if (!answer)
        co_return answer.error();
    // A 204 answer means nothing newer, and its body is not parsed.
    if (answer->status == 204)
        co_return std::optional<AvailableUpdate>();
    auto update = AvailableUpdate::fromJson(answer->body);
    if (!update)
        co_return update.error();
    // An endpoint that offers what we run, or older, offers nothing.
    if (compareVersions(update->version, m_config.currentVersion) <= 0)
        co_return std::optional<AvailableUpdate>();
    co_return std::optional<AvailableUpdate>(std::move(*update));
}

Result<void> Updater::verifyPackage(const std::string& package, const std::string& signatureFile) const
{
    // Checks run key first, then signature, then the package bytes, so the error names the first
    // thing that fails.
    if (m_config.publicKey.empty())
        return Error::failed("This build has no update public key, so it accepts no update "
                             "(it is set with HALVERN_UPDATE_PUBLIC_KEY when building)");
    auto key = parsePublicKey(m_config.publicKey);
    if (!key)
        return Error::failed("The update public key of this build is not usable: " + key.error().message);
    auto signature = parseSignature(signatureFile);
    if (!signature)
        return signature.error();
    return verifySignature(*key, *signature, package);
}

Task<Result<void>> Updater::downloadAndInstall(AvailableUpdate update, ProgressListener progress)
{
    HALVERN_CO_TRY(installable());
    // A declared size is checked against the limit before downloading; an undeclared one is
    // bounded by maxResponseBytes during the download.
    if (update.size && *update.size > m_config.maxPackageBytes)
        co_return Error::failed(fmt::format("The update package is larger than the {} bytes allowed",
            m_config.maxPackageBytes));
    // What would make verification impossible (no usable key, a malformed
    // signature) is found before anything is downloaded.
    if (m_config.publicKey.empty() || !parsePublicKey(m_config.publicKey) || !parseSignature(update.signature)) {
        // Running verifyPackage on an empty package reuses its wording for the missing key or the
        // malformed signature; should it accept, a general refusal is still returned.
        auto refused = verifyPackage(std::string(), update.signature);
        co_return refused ? Error::failed("The update cannot be verified") : refused.error();
    }

    http::HttpRequest request;
    request.url = packageUrl(update.url);
    request.maxResponseBytes = m_config.maxPackageBytes;
    request.rawBody = true;
    // The endpoint's declared size takes precedence over the length the server reports, so the
    // total the page sees matches the size checked after the download.
    request.onProgress = [progress, size = update.size](std::uint64_t received, std::optional<std::uint64_t> expected) {
        if (progress)
            progress(received, size ? size : expected);
    };
    auto answer = co_await m_client.send(std::move(request));
    if (!answer)
        co_return Error::failed("The update could not be downloaded: " + answer.error().message);
    std::string package = std::move(answer->bodyText);
    // A final report marks the download complete even when the server gave no progress along the
    // way.
    if (progress)
        progress(package.size(), update.size ? *update.size : package.size());
    // The length is checked before the signature so that a truncated transfer gets its own
    // message.
    if (update.size && package.size() != *update.size)
        co_return Error::failed(fmt::format("The download was cut short ({} of {} bytes)", package.size(), *update.size));
    HALVERN_CO_TRY(verifyPackage(package, update.signature));

    auto root = m_config.installation.root;
    auto version = update.version;
    auto timeout = m_config.selfCheckTimeout;
    // Unpacking, the self check and the swap of `current` run through the loop's blocking helper;
    // the lambda holds copies and owns the package. A version failing its self check is removed,
    // and `current` is left untouched.
    auto installed = co_await m_loop.blocking([root, version, timeout, package = std::move(package)]() -> Result<void> {
        auto folder = layout::unpack(root, version, package);
        if (!folder)
            return folder.error();
        auto checked = layout::selfCheck(*folder, version, timeout);
        if (!checked) {
            layout::removeVersion(root, version);
            return checked.error();
        }
        return layout::makeCurrent(root, version);
    });
    HALVERN_CO_TRY(installed);
    // Remembered for restart, which removes this version once the new one runs, or puts it back
    // when it does not.
    m_previousVersion = m_config.currentVersion;
    co_return Result<void> {};
}

Task<Result<void>> Updater::restart(std::string version, HostControl host)
{
    auto root = m_config.installation.root;
    // Without an install earlier in this process, the running version counts as the previous one.
    std::string previous = m_previousVersion.value_or(m_config.currentVersion);
    auto startedFile = root / fmt::format(".started-{}", version);
    std::error_code ignored;
    // A report file left from an earlier attempt is removed first so that it cannot count as this
    // start.
    fs::remove(startedFile, ignored);
    auto child = startDetached(root / "current" / "bin" / "halvern", host.arguments,
        {{kStartedFileVariable, startedFile.string()}});

    bool started = false;
    std::string failure;
    if (!child) {
        failure = child.error().message;
    } else {
        // Polls every 100 ms until the child writes exactly this version, exits, or passes the
        // deadline, when it is terminated; the file is checked first, so a child that reports and
        // then exits still counts as started.
        auto deadline = std::chrono::steady_clock::now() + m_config.startTimeout;
        while (true) {
            if (fs::exists(startedFile) && readFile(startedFile) == version) {
                started = true;
                break;
            }
            if (auto status = exitedStatus(*child)) {
                failure = fmt::format("it ended with exit status {}", *status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                // The timeout is shown in whole seconds: 30000 ms shows as 30.
                failure = fmt::format("it did not report within {} s", m_config.startTimeout.count() / 1000);
                terminate(*child);
                break;
            }
            co_await m_loop.sleep(std::chrono::milliseconds(100));
        }
    }
    fs::remove(startedFile, ignored);
    if (started) {
        // The new version runs: the previous one is no longer needed.
        layout::removeVersion(root, previous);
        logging::createLogger("updater").info("restarted into the new version", Json {{"version", version}});
        // The host ends this process only after the new version has reported; with no exit
        // function, restart just reports success.
        if (host.exit)
            host.exit();
        co_return Result<void> {};
    }
    // Rolls `current` back to the previous version; the new version's files are removed only when
    // that succeeded, so a failed rollback leaves them in place.
    auto restored = layout::makeCurrent(root, previous);
    if (restored)
        layout::removeVersion(root, version);
    logging::createLogger("updater").warn("the new version did not start; rolled back",
        Json {{"version", version}, {"previous", previous}, {"error", failure}});
    co_return Error::failed(fmt::format("Version {} did not start ({}); Halvern stays on version {}.", version,
        failure, previous));
}

} // namespace halvern::updates
