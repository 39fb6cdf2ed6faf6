// Per-user folders on Windows: the roaming application data folder holds the
// database and the asset store; the log folder sits under local application
// data. Built only on Windows.
#include "Platform.h"

#include "base/AppInfo.h"

#include <shlobj.h>
#include <windows.h>

namespace halvern::platform {

namespace {

// Asks the shell for a known folder by id; `what` only names the folder in the failure message.
// The returned buffer is freed with CoTaskMemFree on both the failure and the success path, as
// SHGetKnownFolderPath expects of its caller whether or not it succeeds.
Result<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id, const char* what)
{
    PWSTR raw = nullptr;
    HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    if (FAILED(result)) {
        CoTaskMemFree(raw);
        return Error::failed(std::string("unknown path: ") + what);
    }
    // The path takes its own copy of the wide string before the buffer is freed on the next line.
    std::filesystem::path path(raw);
    CoTaskMemFree(raw);
    return path;
}

class WindowsPathResolver final : public native::IPathResolver {
public:
    explicit WindowsPathResolver(std::optional<std::filesystem::path> baseDir) : m_baseDir(std::move(baseDir)) {}

    Result<std::filesystem::path> appDataDir() const override
    {
        if (m_baseDir)
            return std::filesystem::absolute(*m_baseDir);
        auto roaming = knownFolder(FOLDERID_RoamingAppData, "roaming application data");
        if (!roaming)
            return roaming.error();
        return *roaming / std::string(app::kAppIdentifier);
    }

    // With a base folder the logs sit in its "logs" subfolder, next to the data. Without one they
    // go under local rather than roaming application data, so the log and data folders then
    // differ.
    Result<std::filesystem::path> appLogDir() const override
    {
        if (m_baseDir)
            return std::filesystem::absolute(*m_baseDir) / "logs";
        auto local = knownFolder(FOLDERID_LocalAppData, "local application data");
        if (!local)
            return local.error();
        return *local / std::string(app::kAppIdentifier) / "logs";
    }

private:
    std::optional<std::filesystem::path> m_baseDir;
};

} // namespace

std::unique_ptr<native::IPathResolver> createPathResolver(std::optional<std::filesystem::path> baseDir)
{
    return std::make_unique<WindowsPathResolver>(std::move(baseDir));
}

} // namespace halvern::platform
