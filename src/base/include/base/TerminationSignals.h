#pragma once

// The requests to end that the system sends a program (SIGTERM at logout and shutdown, SIGINT from
// Ctrl+C, SIGHUP when its terminal goes), taken as requests rather than as an end on the spot, so
// that a running save is never cut off. Platform calls in the base library's platform file.

#include <functional>
#include <memory>

namespace base {

// While an object of this class lives, the first of those signals runs `request` with the signal's
// number, once, on a thread of this object's own (never inside a signal handler). What a further
// signal does is `repeat`'s choice. Only one object may live at a time; destroying it waits for a
// running `request` and gives the signals back their default action.
class TerminationSignals {
public:
    enum class Repeat {
        EndsAtOnce,  // a second signal ends the program at once, by its default action
        Ignored,     // the program ends only as `request` decides
    };

    TerminationSignals(std::function<void(int signal)> request, Repeat repeat);
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;
    ~TerminationSignals();

    // The exit status that tells a parent the program ended on `signal` without being killed by it:
    // 128 + its number, as a shell reports it.
    static int exitStatusFor(int signal);
    // The signal's name ("SIGTERM").
    static const char* nameOf(int signal);

private:
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace base
