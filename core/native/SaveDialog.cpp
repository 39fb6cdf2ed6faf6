/*
 * Holds the window's save-dialog chooser behind a mutex and turns its callback answer into an
 * awaitable result on the core thread. writeWholeFile saves the chosen file by writing a ".part"
 * file beside it and then renaming it over the target.
 */
#include "native/SaveDialog.h"

#include "base/EventLoop.h"

#include <fstream>

namespace halvern::native {

void SaveDialogs::install(Chooser chooser)
{
    // install may run on any thread, so every access to m_chooser takes the mutex.
    std::lock_guard lock(m_mutex);
    m_chooser = std::move(chooser);
}

bool SaveDialogs::available() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_chooser);
}

Task<std::optional<std::filesystem::path>> SaveDialogs::choose(SaveDialogRequest request)
{
    Chooser chooser;
    {
        std::lock_guard lock(m_mutex);
        // The chooser is copied under the lock and called without it. A concurrent install or
        // removal therefore does not affect a dialog already being shown.
        chooser = m_chooser;
    }
    // With no chooser installed, the result is the same as a cancelled dialog.
    if (!chooser)
        co_return std::nullopt;
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
        void(std::optional<std::filesystem::path>)>(
        [chooser = std::move(chooser), request = std::move(request)](auto handler) mutable {
            // The answer comes on the dialog's thread and is carried back to
            // the core thread. A dialog that never answers would leave the
            // command waiting, so the chooser must always answer once.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            // The handler is held by shared_ptr because Answer is a std::function and must be
            // copyable, while the handler may only be moved.
            chooser(std::move(request), [shared](std::optional<std::filesystem::path> path) {
                auto executor = boost::asio::get_associated_executor(*shared);
                // Posting to the handler's associated executor moves the resumption off the
                // dialog's thread.
                boost::asio::post(executor, [shared, path = std::move(path)]() mutable { (*shared)(std::move(path)); });
            });
        },
        boost::asio::use_awaitable);
}

Result<void> writeWholeFile(const std::filesystem::path& target, const std::string& bytes)
{
    auto temporary = target;
    // For example, "report.csv" is written first as "report.csv.part".
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return Error::failed("Could not create " + target.string() + ". Choose a folder you can write to.");
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        // The stream is checked after flush, so a short write is caught and the partial file is
        // removed.
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return Error::failed("Could not write " + target.string() + ". Check the free space and try again.");
        }
    }
    std::error_code error;
    // rename replaces an existing file at the target. On failure the same error code is reused for
    // removing the temporary file.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return Error::failed("Could not save " + target.string() + ". Choose a folder you can write to.");
    }
    return {};
}

} // namespace halvern::native
