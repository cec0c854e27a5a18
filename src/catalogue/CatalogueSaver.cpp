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

void CatalogueSaver::save(Content content) {
    {
        const std::lock_guard guard(mutex_);
        pending_ = std::move(content);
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
    return std::exchange(failures_, {});
}

void CatalogueSaver::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return pending_ || stopping_; });
        if (!pending_) return;
        Content content = std::exchange(pending_, nullptr);
        running_ = true;
        guard.unlock();

        std::exception_ptr failure;
        try {
            (void)writeCatalogueFile(lock_, content);
        } catch (...) {
            failure = std::current_exception();
        }
        // The snapshot goes here, on this thread, not under the lock.
        content = nullptr;

        guard.lock();
        running_ = false;
        if (failure) failures_.push_back(failure);
        const bool tell = failure || !pending_;
        changed_.notify_all();
        if (tell && news_) {
            guard.unlock();
            news_();
            guard.lock();
        }
    }
}

}  // namespace catalogue
