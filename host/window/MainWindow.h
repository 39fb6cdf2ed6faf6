#pragma once

#include "app/Application.h"

#include <chrono>

namespace halvern::host {

struct WindowOptions {
    // Quits shortly (1.5 s) after the page's first bridge call has been
    // answered, time enough to finish booting; the smoke test and start-up
    // measurements use it.
    bool exitAfterFirstCall = false;
    // When the process started (the first line of main), for the launch
    // time logged with the first answered bridge call.
    std::chrono::steady_clock::time_point launched = std::chrono::steady_clock::now();
};

// Runs the GTK main loop with the one application window until it closes.
// Returns the process exit code.
int runMainWindow(app::Application& application, const WindowOptions& options);

// Ends the window's main loop from any thread (the updater, once the new
// version has started).
void quitMainWindow();

} // namespace halvern::host
