#pragma once

#include "app/Application.h"
#include "base/Task.h"
#include "database/DataLayer.h"

#include <stdexcept>
#include <string>

namespace halvern::test {

// Writes `count` COMPLETE queue rows of projects (`prj-q-1`…) into the open
// workspace, on the application's loop: a new database queues nothing, and
// tests of the queue's screens need rows to page through.
inline void queueCompleteRows(app::Application& application, int count)
{
    auto write = [](app::Application& app, int n) -> Task<std::string> {
        auto repositories = app.service<database::DataLayer>().repositories();
        if (!repositories.ok())
            co_return repositories.error().message;
        for (int i = 1; i <= n; ++i) {
            database::SyncQueueItem item;
            item.id = "sq-test-" + std::to_string(i);
            item.recordType = "project";
            item.recordId = "prj-q-" + std::to_string(i);
            item.operation = "UPDATE";
            item.status = "COMPLETE";
            item.createdAt = item.updatedAt = "2026-03-01T10:0" + std::to_string(i % 10) + ":00.000Z";
            auto queued = (*repositories)->sync.enqueue(item);
            if (!queued.ok())
                co_return queued.error().message;
        }
        co_return std::string();
    };
    auto failure = application.loop().runSync(write(application, count));
    if (!failure.empty())
        throw std::runtime_error("could not queue test rows: " + failure);
}

} // namespace halvern::test
