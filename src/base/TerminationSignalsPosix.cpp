// The signals that ask a program to end, caught on POSIX systems: the handler only writes the
// signal's number into a pipe, and a thread of the watcher's own reads it and makes the request.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/TerminationSignals.h"

namespace base {
namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = static_cast<int>(std::size(kTerminationSignals));
// Read by the watcher's thread as the order to stop: no signal has the number 0.
constexpr unsigned char kStop = 0;

// Shared with the handler, so only what a handler may touch: lock-free atomics and a descriptor.
std::atomic<int> requestWriteEnd{-1};
std::atomic<bool> requested{false};
std::atomic<bool> repeatEndsAtOnce{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onTerminationSignal(int signal) {
    const int savedErrno = errno;
    if (requested.exchange(true)) {
        if (repeatEndsAtOnce.load()) {
            // Delivered again once this handler returns, now with the default action: the end.
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
    } else {
        const auto number = static_cast<unsigned char>(signal);
        (void)!::write(requestWriteEnd.load(), &number, 1);
    }
    errno = savedErrno;
}

std::system_error systemError(const char* what) { return {errno, std::generic_category(), what}; }

}  // namespace

struct TerminationSignals::Watcher {
    int readEnd = -1;
    int writeEnd = -1;
    struct sigaction previous[kSignalCount] = {};
    bool installed[kSignalCount] = {};
    std::thread thread;
};

TerminationSignals::TerminationSignals(std::function<void(int signal)> request, Repeat repeat)
    : watcher_(std::make_unique<Watcher>()) {
    Watcher& watcher = *watcher_;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw systemError("pipe2");
    watcher.readEnd = ends[0];
    watcher.writeEnd = ends[1];
    // A full pipe must never hold up a handler; one byte is all it ever needs.
    (void)::fcntl(watcher.writeEnd, F_SETFL, O_NONBLOCK);
    requestWriteEnd.store(watcher.writeEnd);
    requested.store(false);
    repeatEndsAtOnce.store(repeat == Repeat::EndsAtOnce);

    watcher.thread = std::thread([readEnd = watcher.readEnd, request = std::move(request)] {
        for (;;) {
            unsigned char number = kStop;
            const ssize_t length = ::read(readEnd, &number, 1);
            if (length < 0 && errno == EINTR) continue;
            if (length != 1 || number == kStop) return;
            try {
                request(number);
            } catch (...) {
                // A request that fails leaves the program as it was; it must not end it here.
            }
        }
    });

    for (int index = 0; index < kSignalCount; ++index) {
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kTerminationSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        if (::sigaction(kTerminationSignals[index], nullptr, &previous) != 0) continue;
        // A signal that the program was started to ignore (nohup, a background job) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        watcher.installed[index] = ::sigaction(kTerminationSignals[index], &action, &watcher.previous[index]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    Watcher& watcher = *watcher_;
    for (int index = 0; index < kSignalCount; ++index) {
        if (watcher.installed[index]) ::sigaction(kTerminationSignals[index], &watcher.previous[index], nullptr);
    }
    const unsigned char stop = kStop;
    while (::write(watcher.writeEnd, &stop, 1) < 0 && errno == EINTR) {
    }
    watcher.thread.join();
    requestWriteEnd.store(-1);
    ::close(watcher.readEnd);
    ::close(watcher.writeEnd);
}

int TerminationSignals::exitStatusFor(int signal) { return 128 + signal; }

const char* TerminationSignals::nameOf(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

}  // namespace base
