#include "Platform.h"

#include "base/AppInfo.h"

#include <cstdlib>

namespace halvern::platform {

namespace {

// Folders follow the XDG base directory conventions: the data folder holds
// halvern.db and the asset store, and the logs folder sits beneath it (on
// Linux the local and roaming data folders are the same place).
class XdgPathResolver final : public native::IPathResolver {
public:
    explicit XdgPathResolver(std::optional<std::filesystem::path> baseDir)
        : m_baseDir(std::move(baseDir))
    {
    }

    Result<std::filesystem::path> appDataDir() const override
    {
        if (m_baseDir)
            return std::filesystem::absolute(*m_baseDir);
        auto home = dataHome();
        if (!home)
            return home.error();
        return *home / std::string(app::kAppIdentifier);
    }

    Result<std::filesystem::path> appLogDir() const override
    {
        auto dataDir = appDataDir();
        if (!dataDir)
            return dataDir.error();
        return *dataDir / "logs";
    }

private:
    static Result<std::filesystem::path> dataHome()
    {
        // XDG says a relative XDG_DATA_HOME is invalid and must be ignored.
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
            return std::filesystem::path(xdg);
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return Error::failed("unknown path: neither XDG_DATA_HOME nor HOME is set");
        return std::filesystem::path(home) / ".local" / "share";
    }

    std::optional<std::filesystem::path> m_baseDir;
};

} // namespace

std::unique_ptr<native::IPathResolver> createPathResolver(std::optional<std::filesystem::path> baseDir)
{
    return std::make_unique<XdgPathResolver>(std::move(baseDir));
}

} // namespace halvern::platform
