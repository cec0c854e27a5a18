#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/TerminationSignals.h"

namespace base {
namespace {

// What the watcher's thread hands over, waited for without a fixed sleep.
class Requests {
public:
    void add(int signal) {
        {
            const std::lock_guard guard(mutex_);
            signals_.push_back(signal);
            thread_ = std::this_thread::get_id();
        }
        changed_.notify_all();
    }
    std::vector<int> waitForOne() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [this] { return !signals_.empty(); });
        return signals_;
    }
    std::thread::id thread() {
        const std::lock_guard guard(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> signals_;
    std::thread::id thread_;
};

bool handledBy(int signal, void (*handler)(int)) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == handler;
}

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

// The signal becomes one request on the watcher's thread; the program goes on; afterwards the
// signal has its default action again.
TEST_P(TerminationSignalsTest, ASignalBecomesOneRequestOnTheWatchersThread) {
    const int signal = GetParam();
    Requests requests;
    {
        TerminationSignals watcher([&requests](int number) { requests.add(number); },
                                   TerminationSignals::Repeat::Ignored);
        ASSERT_EQ(0, ::kill(::getpid(), signal));
        EXPECT_EQ(std::vector<int>{signal}, requests.waitForOne());
        EXPECT_NE(std::this_thread::get_id(), requests.thread());
        // Ignored: a second one neither ends the program nor makes a second request.
        ASSERT_EQ(0, ::kill(::getpid(), signal));
    }
    EXPECT_EQ(std::vector<int>{signal}, requests.waitForOne());
    EXPECT_TRUE(handledBy(signal, SIG_DFL));
}

// While the first request is being carried out, a second signal ends the program by its default action.
TEST_P(TerminationSignalsTest, ASecondSignalEndsAtOnceWhenAskedTo) {
    const int signal = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Requests requests;
            TerminationSignals watcher([&requests](int number) { requests.add(number); },
                                       TerminationSignals::Repeat::EndsAtOnce);
            ::kill(::getpid(), signal);
            requests.waitForOne();
            ::kill(::getpid(), signal);
            for (;;) ::pause();
        },
        ::testing::KilledBySignal(signal), "");
}

INSTANTIATE_TEST_SUITE_P(EachSignal, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(TerminationSignals::nameOf(info.param));
                         });

// A program started to ignore a signal (nohup) keeps ignoring it.
TEST(TerminationSignals, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGHUP, &ignore, &previous);
    {
        TerminationSignals watcher([](int) { ADD_FAILURE() << "no request was expected"; },
                                   TerminationSignals::Repeat::EndsAtOnce);
        EXPECT_TRUE(handledBy(SIGHUP, SIG_IGN));
        ::kill(::getpid(), SIGHUP);
    }
    EXPECT_TRUE(handledBy(SIGHUP, SIG_IGN));
    sigaction(SIGHUP, &previous, nullptr);
}

TEST(TerminationSignals, TheExitStatusIsTheShellsFor) {
    EXPECT_EQ(143, TerminationSignals::exitStatusFor(SIGTERM));
    EXPECT_EQ(130, TerminationSignals::exitStatusFor(SIGINT));
    EXPECT_EQ(129, TerminationSignals::exitStatusFor(SIGHUP));
}

}  // namespace
}  // namespace base
