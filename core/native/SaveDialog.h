#pragma once

#include "base/Error.h"
#include "base/Task.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace halvern::native {

// What a save dialog proposes: the file name and one filter (its name and
// the extension it shows, without the dot).
struct SaveDialogRequest {
    std::string title;
    std::string suggestedName;
    std::string filterName;
    std::string extension;
};

// The window's native save dialog, when there is a window to show it in
// (browser mode and the command line have none). The host installs the
// chooser when its window exists; the chooser answers the path the person
// chose, or nothing when they cancelled, on whatever thread it likes, and
// the awaiting command resumes on the core thread. The page never names the
// path: only the dialog's answer is written to.
class SaveDialogs {
public:
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;
    using Chooser = std::function<void(SaveDialogRequest, Answer)>;

    // Installs the chooser (or removes it with an empty function). Any thread.
    void install(Chooser chooser);
    bool available() const;

    // Asks the person for a path; nothing when they cancelled or no dialog
    // can be shown. Called on the core thread.
    Task<std::optional<std::filesystem::path>> choose(SaveDialogRequest request);

private:
    mutable std::mutex m_mutex;
    Chooser m_chooser;
};

// Writes the bytes beside the target first and renames them into place, so a
// failed write never leaves half a file under the chosen name. Blocking: run
// it on the worker pool.
Result<void> writeWholeFile(const std::filesystem::path& target, const std::string& bytes);

} // namespace halvern::native
