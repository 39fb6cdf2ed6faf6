/*
 * Answers desktop update checks and package downloads from a folder of signed packages, and writes
 * the signatures and keys that folder needs. Each check rescans the folder: scan keeps only
 * well-named regular files that have a .minisig beside them and fit the size cap, newest picks the
 * highest version above the caller's, and describe turns it into the JSON reply with the signature
 * text and a download URL under /desktop/files/. Downloads go through servablePackage, which runs
 * the same name, signature and size checks on the one file asked for. signRelease and
 * generateReleaseKeys produce the files the folder is read from.
 */
#include "server/releases/ReleaseFolder.h"

#include "server/HttpSupport.h"
#include "updates/Installation.h"
#include "updates/Minisign.h"

#include <fmt/format.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::server::releases {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "/desktop/";
constexpr std::string_view kFilesPrefix = "/desktop/files/";
constexpr std::string_view kPackageSuffix = ".tar.gz";
// Upper bound for a package, 512 MiB (536870912 bytes); larger files are neither listed nor
// served, and signRelease refuses to read them.
constexpr std::uintmax_t kMaxPackageBytes = 512ull * 1024 * 1024;

// Returns the whole file as bytes, or nothing when its size can't be read, exceeds limit, or
// reading fails; the size is checked first so an oversized file is never loaded.
std::optional<std::string> readText(const fs::path& path, std::size_t limit)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error || size > limit)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        return std::nullopt;
    return text.str();
}

// Accepts 1 to 32 characters of lowercase ASCII letters, digits and underscore, so "x86_64" passes
// while "X86" or "arm-64" fail; target and architecture must pass it, so they can hold neither the
// hyphens that separate file-name fields nor slashes.
bool isWord(std::string_view text)
{
    if (text.empty() || text.size() > 32)
        return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// halvern-<version>-<target>-<arch>.tar.gz; the version may hold hyphens,
// the target and architecture may not.
std::optional<Release> parseFileName(const std::string& name)
{
    if (!name.starts_with("halvern-") || !name.ends_with(kPackageSuffix))
        return std::nullopt;
    std::string_view middle(name);
    // Drops "halvern-" (8 characters) and the suffix, so "halvern-2.1.0-linux-x86_64.tar.gz"
    // leaves "2.1.0-linux-x86_64".
    middle.remove_prefix(8);
    middle.remove_suffix(kPackageSuffix.size());
    // Splitting from the right lets the version keep its own hyphens: in "2.1.0-rc1-linux-x86_64"
    // the last dash gives arch "x86_64", the one before it target "linux", and "2.1.0-rc1" remains
    // as the version, which must still pass isValidVersion.
    auto archDash = middle.rfind('-');
    if (archDash == std::string_view::npos)
        return std::nullopt;
    auto targetDash = middle.substr(0, archDash).rfind('-');
    if (targetDash == std::string_view::npos)
        return std::nullopt;
    Release release;
    release.version = std::string(middle.substr(0, targetDash));
    release.target = std::string(middle.substr(targetDash + 1, archDash - targetDash - 1));
    release.arch = std::string(middle.substr(archDash + 1));
    release.fileName = name;
    if (!updates::isValidVersion(release.version) || !isWord(release.target) || !isWord(release.arch))
        return std::nullopt;
    return release;
}

// Builds a complete reply with no-store caching; a 204 carries neither content type nor body,
// whatever is passed.
httpserver::Response plain(unsigned version, http::status status, std::string contentType, std::string body)
{
    httpserver::Response response {status, version};
    response.set(http::field::server, "halvern-platform");
    response.set(http::field::cache_control, "no-store");
    if (status != http::status::no_content) {
        response.set(http::field::content_type, std::move(contentType));
        response.body() = std::move(body);
    }
    response.prepare_payload();
    return response;
}

httpserver::Response jsonReply(unsigned version, http::status status, const Json& body)
{
    return plain(version, status, "application/json", dumpJson(body));
}

// Splits an absolute path on '/', dropping the leading character of each piece:
// "/desktop/linux/x86_64/2.0.0" gives four parts, and a trailing slash yields an empty last part,
// so "/desktop/" gives "desktop" and "".
std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> parts;
    while (!path.empty()) {
        path.remove_prefix(1);
        auto part = path.substr(0, path.find('/'));
        parts.emplace_back(part);
        path.remove_prefix(part.size());
    }
    return parts;
}

} // namespace

std::string packageFileName(const std::string& version, const std::string& target, const std::string& arch)
{
    return fmt::format("halvern-{}-{}-{}{}", version, target, arch, kPackageSuffix);
}

std::vector<Release> ReleaseFolder::scan() const
{
    std::vector<Release> found;
    std::error_code error;
    // A failure opening or advancing the iterator ends the listing with what was found so far
    // instead of returning an error; an unreadable folder gives an empty list.
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        auto release = parseFileName(it->path().filename().string());
        // A package whose .minisig is not a regular file is skipped, so a package copied in before
        // its signature is not offered yet.
        if (!release || !fs::is_regular_file(it->path().string() + ".minisig", error))
            continue;
        release->size = it->file_size(error);
        if (!error && release->size <= kMaxPackageBytes)
            found.push_back(std::move(*release));
    }
    return found;
}

std::optional<Release> ReleaseFolder::newest(const std::string& target, const std::string& arch,
    const std::string& currentVersion) const
{
    std::optional<Release> best;
    // Each call rescans; versions equal to or older than currentVersion are skipped, so a client
    // already on the newest release gets no candidate.
    for (auto& release : scan()) {
        if (release.target != target || release.arch != arch
            || updates::compareVersions(release.version, currentVersion) <= 0)
            continue;
        if (!best || updates::compareVersions(release.version, best->version) > 0)
            best = std::move(release);
    }
    return best;
}

Result<Json> ReleaseFolder::describe(const Release& release) const
{
    auto package = m_folder / release.fileName;
    // The signature is required and capped at 16 KiB; the notes file is optional and becomes JSON
    // null when missing, too large or unreadable.
    auto signature = readText(package.string() + ".minisig", 16 * 1024);
    if (!signature)
        return Error::failed("the signature of " + release.fileName + " cannot be read");
    auto notes = readText(package.string() + ".notes", 16 * 1024);
    return Json {{"version", release.version}, {"notes", notes ? Json(*notes) : Json(nullptr)},
        {"url", std::string(kFilesPrefix) + release.fileName}, {"signature", *signature}, {"size", release.size}};
}

bool ReleaseFolder::owns(std::string_view target)
{
    // Prefix test on the raw text; "/desktop" without the trailing slash is not owned.
    return target.substr(0, kPrefix.size()) == kPrefix;
}

std::optional<httpserver::Response> ReleaseFolder::answer(const httpserver::Request& request) const
{
    std::string_view path = request.target();
    // The query string is cut off before routing, so "?x=1" never reaches a segment.
    path = path.substr(0, path.find('?'));
    if (!owns(path))
        return std::nullopt;
    unsigned version = request.version();
    // The method is checked before the route, so any non-GET under /desktop/ gets 405, even on
    // paths that would otherwise be 404.
    if (request.method() != http::verb::get)
        return jsonReply(version, http::status::method_not_allowed, Json {{"error", "Method not allowed"}});
    auto parts = segments(path);
    // Every /desktop/files/{name} gets 404 here, so a caller must try servablePackage first for a
    // download to be streamed.
    if (parts.size() == 3 && parts[1] == "files")
        return jsonReply(version, http::status::not_found, Json {{"error", "Not found"}});
    if (parts.size() != 4)
        return jsonReply(version, http::status::not_found, Json {{"error", "Not found"}});
    // Segments are decoded only after splitting, so an encoded slash can't add a segment, and
    // isWord then rejects it.
    auto target = percentDecode(parts[1]);
    auto arch = percentDecode(parts[2]);
    auto current = percentDecode(parts[3]);
    if (!target || !arch || !current || !isWord(*target) || !isWord(*arch) || !updates::isValidVersion(*current))
        return jsonReply(version, http::status::bad_request,
            Json {{"error", "Expected /desktop/{target}/{arch}/{current_version}"}});
    auto release = newest(*target, *arch, *current);
    // No newer release is a 204 with an empty body, not an error.
    if (!release)
        return plain(version, http::status::no_content, "", "");
    auto described = describe(*release);
    // A signature that vanished or grew past 16 KiB since the scan ends as a 500.
    if (!described)
        return jsonReply(version, http::status::internal_server_error, Json {{"error", "Internal server error"}});
    return jsonReply(version, http::status::ok, *described);
}

std::optional<fs::path> ReleaseFolder::servablePackage(const httpserver::Request& request) const
{
    if (request.method() != http::verb::get)
        return std::nullopt;
    std::string_view path = request.target();
    path = path.substr(0, path.find('?'));
    auto parts = segments(path);
    // segments has already split on slashes, so the name holds none, and parseFileName then
    // rejects the .minisig and .notes side files.
    if (parts.size() != 3 || parts[0] != "desktop" || parts[1] != "files")
        return std::nullopt;
    auto release = parseFileName(parts[2]);
    if (!release)
        return std::nullopt;
    auto package = m_folder / release->fileName;
    std::error_code error;
    // Same tests as scan: the package and its signature must be regular files and the package
    // within the size cap.
    if (!fs::is_regular_file(package, error) || !fs::is_regular_file(package.string() + ".minisig", error))
        return std::nullopt;
    auto size = fs::file_size(package, error);
    if (error || size > kMaxPackageBytes)
        return std::nullopt;
    return package;
}

// Carries the same server and no-store headers as plain, but no body and no computed payload
// length.
httpserver::Response ReleaseFolder::packageHead(unsigned version)
{
    httpserver::Response head {http::status::ok, version};
    head.set(http::field::server, "halvern-platform");
    head.set(http::field::cache_control, "no-store");
    head.set(http::field::content_type, "application/gzip");
    return head;
}

Result<fs::path> signRelease(const SignRequest& request)
{
    auto name = request.package.filename().string();
    // The name must be well formed because version, target and architecture are taken from it for
    // the trusted comment.
    auto release = parseFileName(name);
    if (!release)
        return Error::invalidArgument(
            "The package must be named halvern-<version>-<target>-<arch>.tar.gz (the per-user package CPack builds)");
    auto keyText = readText(request.secretKeyFile, 16 * 1024);
    if (!keyText)
        return Error::invalidArgument("Cannot read the secret key " + request.secretKeyFile.string());
    auto key = updates::parseSecretKey(*keyText);
    if (!key)
        return key.error();
    // The whole package, up to 512 MiB, is read into memory for signing.
    auto package = readText(request.package, kMaxPackageBytes);
    if (!package)
        return Error::invalidArgument("Cannot read the package " + request.package.string());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Tab-separated trusted comment naming the file and its release fields, with the signing time
    // in seconds since the Unix epoch first.
    auto comment = fmt::format("timestamp:{}\tfile:{}\tversion:{}\ttarget:{}\tarch:{}\thashed", seconds, name,
        release->version, release->target, release->arch);
    auto signature = updates::signMessage(*key, *package, comment);
    if (!signature)
        return signature.error();
    fs::path signatureFile = request.package.string() + ".minisig";
    // An existing signature is overwritten; the stream state is checked after close, so a failed
    // flush also counts as a write error.
    std::ofstream out(signatureFile, std::ios::trunc);
    out << *signature;
    out.close();
    if (!out)
        return Error::failed("Cannot write " + signatureFile.string());
    // Notes are written only when given; without them an older .notes file beside the package is
    // left as it is.
    if (request.notes) {
        std::ofstream notes(request.package.string() + ".notes", std::ios::trunc);
        notes << *request.notes;
    }
    return signatureFile;
}

Result<std::string> generateReleaseKeys(const fs::path& base)
{
    fs::path publicFile = base.string() + ".pub";
    fs::path secretFile = base.string() + ".key";
    std::error_code error;
    // Refuses when either file exists, so neither half of an existing pair is overwritten.
    if (fs::exists(publicFile, error) || fs::exists(secretFile, error))
        return Error::conflict("A key already exists at " + base.string() + ".{pub,key}; remove it first");
    auto pair = updates::generateKeyPair();
    // The secret key is created readable by its owner only, before any byte is written.
    int fd = ::open(secretFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL also fails if the file appears between the existence check and the open.
    if (fd < 0)
        return Error::failed("Cannot create " + secretFile.string());
    auto secret = updates::formatSecretKey(pair.secretKey);
    // A short write counts as failure; the descriptor is closed either way.
    bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    ::close(fd);
    if (!written)
        return Error::failed("Cannot write " + secretFile.string());
    auto publicText = updates::formatPublicKey(pair.publicKey);
    std::ofstream out(publicFile, std::ios::trunc);
    out << publicText;
    out.close();
    if (!out)
        return Error::failed("Cannot write " + publicFile.string());
    // Returns the formatted public key text.
    return publicText;
}

} // namespace halvern::server::releases
