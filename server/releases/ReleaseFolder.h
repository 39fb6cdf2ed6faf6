#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "httpserver/HttpServer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvern::server::releases {

// A folder of signed desktop packages, as `halvern-platform sign-release`
// leaves them:
//
//   halvern-<version>-<target>-<arch>.tar.gz          the package
//   halvern-<version>-<target>-<arch>.tar.gz.minisig  its minisign signature
//   halvern-<version>-<target>-<arch>.tar.gz.notes    release notes (optional)
//
// A package without its signature is not offered. The folder is read at
// every request, so a release is published by copying its files in.
struct Release {
    std::string version;
    std::string target;
    std::string arch;
    std::string fileName;
    std::uint64_t size = 0;
};

std::string packageFileName(const std::string& version, const std::string& target, const std::string& arch);

class ReleaseFolder {
public:
    explicit ReleaseFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    // The newest signed release for the target and architecture that is
    // newer than `currentVersion`.
    std::optional<Release> newest(const std::string& target, const std::string& arch, const std::string& currentVersion) const;
    // The endpoint's answer for a release: version, notes, url, signature, size.
    Result<Json> describe(const Release& release) const;

    // Serves GET /desktop/{target}/{arch}/{current_version} (200 with the
    // newest release, 204 when there is none) and refuses what is not a
    // route of the folder's. A request for a package file that
    // `servablePackage` names is not answered here (it is streamed);
    // other file requests are answered 404. Answers nothing for other paths.
    std::optional<httpserver::Response> answer(const httpserver::Request& request) const;
    // GET /desktop/files/{name} of a signed package in the folder: the file
    // to send. Packages can be hundreds of megabytes, so they are sent from
    // disk a piece at a time (httpserver::sendFile), never read into memory.
    std::optional<std::filesystem::path> servablePackage(const httpserver::Request& request) const;
    // The status and headers a package is sent with.
    static httpserver::Response packageHead(unsigned version);
    // Whether a request line belongs to this folder's routes.
    static bool owns(std::string_view target);

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::vector<Release> scan() const;

    std::filesystem::path m_folder;
};

// Signs a package into the folder's layout: writes <package>.minisig (and
// <package>.notes when notes are given) beside the package, with the
// version, target and architecture in the trusted comment.
struct SignRequest {
    std::filesystem::path package;
    std::filesystem::path secretKeyFile;
    std::optional<std::string> notes;
};
Result<std::filesystem::path> signRelease(const SignRequest& request);

// Writes a minisign key pair (no password) as <base>.pub and <base>.key;
// the secret key file is readable by its owner only.
Result<std::string> generateReleaseKeys(const std::filesystem::path& base);

} // namespace halvern::server::releases
