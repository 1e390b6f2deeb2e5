/*
 * Turns the text into a list of sleeps and carries them out from a thread of its own: it waits
 * until the watchdog's answered count rises, queues one sleep on the application, and repeats.
 */
#include "tests/standins/ui_block_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "base/own_thread.h"
#include "webshell/application.h"

namespace tarvok {

void startUiBlocks(const std::string& text, AppShell shell, std::shared_ptr<hangwatch::Watchdog> watchdog) {
    std::vector<int> spans;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        // atoi gives 0 for an empty or non-numeric piece, so "200,,x,50" leaves 200 and 50.
        const int ms = std::atoi(text.substr(pos, end - pos).c_str());
        if (ms > 0) spans.push_back(ms);
        pos = end + 1;
    }
    if (spans.empty()) return;
    runOnOwnThread([spans, shell, watchdog] {
        watchdog->add("测试 卡顿");
        auto waitAnswered = [&watchdog] {
            for (const int64_t seen = watchdog->stats().answered; watchdog->stats().answered <= seen;) Sleep(50);
        };
        for (int ms : spans) {
            waitAnswered();
            if (auto* app = shell.application()) app->dispatchAsync([ms] { Sleep(ms); });
        }
        waitAnswered();
        watchdog->done();
    });
}

}  // namespace tarvok
