#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue/CatalogueFile.h"
#include "catalogue/DataPacketSink.h"

namespace catalogue {

// Saves a catalogue on a worker thread, so that the thread that changes the table never waits for
// the disk. Every save goes through writeCatalogueFile under the writer's lock, which this object
// holds from its making until it is destroyed. Saves never overlap and never reorder: a save asked
// for while one runs is written after it, and several asked for meanwhile are written as one, the
// latest; the file is therefore always the content of some save asked for, never an older one after
// a newer one. The public functions may be called from any one thread.
class CatalogueSaver {
public:
    using Content = std::function<void(DataPacketSink&)>;
    // Told, on the worker thread, of the file that a save has put in place (the locked one).
    using Saved = std::function<void(const std::shared_ptr<files::File>&)>;

    // `news` runs on the worker thread, with no lock of this object held, after every save that
    // leaves nothing more to do and after every failed save: a signal to look at busy() and
    // takeFailures() from the caller's own thread. What it throws is kept as a failure.
    CatalogueSaver(CatalogueLock lock, std::function<void()> news);
    CatalogueSaver(const CatalogueSaver&) = delete;
    CatalogueSaver& operator=(const CatalogueSaver&) = delete;
    // Waits for the running save and the one asked for after it, then lets the lock go.
    ~CatalogueSaver();

    // Asks for `content` to be saved; replaces a save asked for earlier that has not started.
    // `saved` runs once the save has put its file in place; `salvage` is what goes beside the name
    // should the held file have been changed by another program (writeCatalogueFile).
    void save(Content content, Saved saved = nullptr, Salvage salvage = nullptr);
    // True from save() until that save and every later one have ended.
    bool busy() const;
    // Returns once busy() is false.
    void wait();
    // Drops the caller's reference to `object` on a thread of this object's own, beside the saves:
    // what a save replaced (the file the table read from before) may take a while to close, as the
    // file system frees its blocks, and a large picture's memory to go back to the system; a save
    // asked for meanwhile does not wait for that. Everything released is dropped before the
    // destructor returns.
    void release(std::shared_ptr<const void> object);
    // The errors of the saves that failed since the last call, oldest first (the errors of
    // writeCatalogueFile, and of `news`). The failed save's content is not kept: the next save
    // writes everything. Without memory for the whole list the latest failure still comes.
    std::vector<std::exception_ptr> takeFailures();

private:
    void run();
    void drop();
    // Under mutex_.
    void keepFailure(std::exception_ptr failure) noexcept;

    CatalogueLock lock_;  // used by the worker alone once it runs
    std::function<void()> news_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Content pending_;
    Saved pendingSaved_;
    Salvage pendingSalvage_;
    std::vector<std::shared_ptr<const void>> released_;
    bool running_ = false;
    bool stopping_ = false;
    std::vector<std::exception_ptr> failures_;
    std::exception_ptr unlisted_;  // a failure for which failures_ had no room
    std::condition_variable releasedChanged_;
    bool dropping_ = true;  // false once the saves have ended: then the dropper ends with its list
    std::thread worker_;
    std::thread dropper_;
};

}  // namespace catalogue
