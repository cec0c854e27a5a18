#include "catalogue/CatalogueSaver.h"

#include <utility>

namespace catalogue {

CatalogueSaver::CatalogueSaver(CatalogueLock lock, std::function<void()> news)
    : lock_(std::move(lock)), news_(std::move(news)), worker_([this] { run(); }) {}

CatalogueSaver::~CatalogueSaver() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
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
    changed_.notify_all();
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

void CatalogueSaver::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return pending_ || stopping_ || !released_.empty(); });
        if (!released_.empty()) {
            std::vector<std::shared_ptr<const void>> dropped = std::exchange(released_, {});
            guard.unlock();
            dropped.clear();
            guard.lock();
            continue;
        }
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
