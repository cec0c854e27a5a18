#include "catalogue/CatalogueSaver.h"

#include <utility>

namespace catalogue {

CatalogueSaver::CatalogueSaver(CatalogueLock lock, std::function<void()> news)
    : lock_(std::move(lock)), news_(std::move(news)), worker_([this] { run(); }) {
    try {
        dropper_ = std::thread([this] { drop(); });
    } catch (...) {
        {
            const std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
        throw;
    }
}

CatalogueSaver::~CatalogueSaver() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
    {
        const std::lock_guard guard(mutex_);
        dropping_ = false;
    }
    releasedChanged_.notify_all();
    dropper_.join();
}

void CatalogueSaver::save(Content content, Saved saved, Salvage salvage) {
    {
        const std::lock_guard guard(mutex_);
        pending_ = std::move(content);
        pendingSaved_ = std::move(saved);
        pendingSalvage_ = std::move(salvage);
    }
    changed_.notify_all();
}

void CatalogueSaver::release(std::shared_ptr<const void> object) {
    if (!object) return;
    {
        const std::lock_guard guard(mutex_);
        released_.push_back(std::move(object));
    }
    releasedChanged_.notify_all();
}

bool CatalogueSaver::busy() const {
    const std::lock_guard guard(mutex_);
    return running_ || pending_;
}

void CatalogueSaver::wait() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return !running_ && !pending_; });
}

std::vector<std::exception_ptr> CatalogueSaver::takeFailures() {
    const std::lock_guard guard(mutex_);
    std::vector<std::exception_ptr> failures = std::exchange(failures_, {});
    if (unlisted_) {
        try {
            failures.push_back(unlisted_);
        } catch (...) {
            failures_ = std::move(failures);  // kept for the next call
            throw;
        }
        unlisted_ = nullptr;
    }
    return failures;
}

// The failure is moved, not copied, so that this thread keeps no reference to it: the last one then
// goes on the thread that reads the failure, and the error object is destroyed where it was read.
void CatalogueSaver::keepFailure(std::exception_ptr failure) noexcept {
    try {
        failures_.push_back(std::move(failure));
    } catch (...) {
        // No memory for the list: the latest failure is kept beside it, so that one is always told.
        unlisted_ = std::move(failure);
    }
}

// Apart from the saves: the close of a replaced file of a gigabyte took 130 to 170 ms on ext4, which
// a save that came right after it waited for when both ran on one thread.
void CatalogueSaver::drop() {
    std::unique_lock guard(mutex_);
    for (;;) {
        releasedChanged_.wait(guard, [this] { return !released_.empty() || !dropping_; });
        if (released_.empty()) return;
        std::vector<std::shared_ptr<const void>> dropped = std::exchange(released_, {});
        guard.unlock();
        dropped.clear();
        guard.lock();
    }
}

void CatalogueSaver::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return pending_ || stopping_; });
        if (!pending_) return;
        Content content = std::exchange(pending_, nullptr);
        Saved saved = std::exchange(pendingSaved_, nullptr);
        Salvage salvage = std::exchange(pendingSalvage_, nullptr);
        running_ = true;
        guard.unlock();

        std::exception_ptr failure;
        try {
            (void)writeCatalogueFile(lock_, content, salvage);
            if (saved) saved(lock_.file());
        } catch (...) {
            failure = std::current_exception();
        }
        // The snapshot goes here, on this thread, not under the lock.
        content = nullptr;
        saved = nullptr;
        salvage = nullptr;

        guard.lock();
        running_ = false;
        const bool tell = failure || !pending_;
        if (failure) keepFailure(std::move(failure));
        changed_.notify_all();
        if (tell && news_) {
            guard.unlock();
            // An error of the notice cannot end this thread (and the program): it is told as a failure.
            std::exception_ptr noticeFailure;
            try {
                news_();
            } catch (...) {
                noticeFailure = std::current_exception();
            }
            guard.lock();
            if (noticeFailure) keepFailure(std::move(noticeFailure));
        }
    }
}

}  // namespace catalogue
