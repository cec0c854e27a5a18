// Windows sends a console program its requests to end as console control events, each on a thread
// that the system starts for it: Ctrl+C and Ctrl+Break come as SIGINT, closing the console, logging
// off and shutting down as SIGTERM.

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "base/TerminationSignals.h"

namespace base {

namespace {

struct ControlEvents {
    std::function<void(int)> request;
    bool repeatEndsAtOnce = false;
    std::mutex running;  // held while `request` runs, so that the destructor waits for it
    std::atomic<bool> requested{false};
};

std::atomic<ControlEvents*> live{nullptr};

BOOL WINAPI onControlEvent(DWORD event) {
    ControlEvents* const events = live.load();
    if (events == nullptr) return FALSE;
    if (events->requested.exchange(true)) return events->repeatEndsAtOnce ? FALSE : TRUE;
    const std::lock_guard guard(events->running);
    events->request(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

}  // namespace

struct TerminationSignals::Watcher {
    ControlEvents events;
};

TerminationSignals::TerminationSignals(std::function<void(int signal)> request, Repeat repeat)
    : watcher_(std::make_unique<Watcher>()) {
    watcher_->events.request = std::move(request);
    watcher_->events.repeatEndsAtOnce = repeat == Repeat::EndsAtOnce;
    live.store(&watcher_->events);
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

TerminationSignals::~TerminationSignals() {
    ::SetConsoleCtrlHandler(onControlEvent, FALSE);
    live.store(nullptr);
    const std::lock_guard guard(watcher_->events.running);
}

int TerminationSignals::exitStatusFor(int signal) { return 128 + signal; }

const char* TerminationSignals::nameOf(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "a signal";
    }
}

}  // namespace base
