// halvern_sync_desktop: one desktop's sync side in a process of its own, so
// that a test can kill it outright (SIGKILL) in the middle of a push and
// start the desktop again over the same database file.
//
//   halvern_sync_desktop --db FILE --url URL --token T --tenant ID --user ID
//       --device ID --role R [--role R…] --now ISO-TIME
//       [--edit ID=LABEL…] [--task ID@PROJECT=LABEL…]
//
// It makes the edits, prints "queued <item id>" for each, prints "cycle"
// when it starts one sync cycle, and "done" when the cycle ends.
#include "support/SyncDesktop.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace halvern;

int main(int argc, char** argv)
{
    std::string db, url, deviceId, now;
    test::SyncAccount account;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::pair<std::string, std::string>> tasks;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        std::string value = argv[i + 1];
        if (flag == "--db")
            db = value;
        else if (flag == "--url")
            url = value;
        else if (flag == "--token")
            account.token = value;
        else if (flag == "--tenant")
            account.tenantId = value;
        else if (flag == "--user")
            account.userId = value;
        else if (flag == "--device")
            deviceId = value;
        else if (flag == "--role")
            account.roles.push_back(value);
        else if (flag == "--now")
            now = value;
        else if (flag == "--edit" || flag == "--task") {
            auto equals = value.find('=');
            if (equals == std::string::npos) {
                std::cerr << flag << " takes ID=LABEL\n";
                return 2;
            }
            (flag == "--edit" ? edits : tasks).emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    auto time = Timestamp::parse(now);
    if (db.empty() || url.empty() || deviceId.empty() || !time) {
        std::cerr << "--db, --url, --device and --now are required\n";
        return 2;
    }
    try {
        test::SyncDesktop desktop("child", account, deviceId, url, db);
        desktop.clock.set(*time);
        // The queue item's id is printed on a line of its own, after
        // whatever the edit logged.
        for (const auto& [id, label] : edits) {
            auto item = desktop.edit(id, label);
            std::cout << "queued " << item << std::endl;
        }
        for (const auto& [target, label] : tasks) {
            auto at = target.find('@');
            auto item = desktop.editTask(target.substr(0, at), target.substr(at + 1), label);
            std::cout << "queued " << item << std::endl;
        }
        std::cout << "cycle" << std::endl;
        auto stats = desktop.cycle();
        std::cout << "done " << stats.toJson().dump() << std::endl;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    return 0;
}
