// Reading a catalogue file whole, and replacing one so that it never tears: the new content goes to a
// temporary file in the same directory (unnamed where the file system allows), is synced, gets the old
// file's permission bits, access control list, owner and group and takes the old file's name while
// that still is the held file, after which the directory is synced. A writer locks the catalogue for as long as it may
// change it, so two never work on one file at once; readers take no lock, as every file that they can open is whole.

#include "base/AsciiCase.h"
#include "base/Exception.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DataPacket.h"
#include "FileBuffer.h"
#include "FileInput.h"
#include "HeldFile.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/DataPacketSink.h"
#include "files/FileSystem.h"
#include "files/ReplaceFile.h"
#include "files/TemporaryFile.h"

namespace catalogue {
namespace {

// What readCatalogueFile's check sees of a file before the rest is read: all that can come before
// a packet's records.
constexpr std::size_t kCheckedStartLength = kPacketDescriptionsLimit;

// The reason given with a file error: a lock held elsewhere is named for what it means here.
std::string reasonOf(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again ? kOpenInAnotherProgram : error.message();
}

// Where the records of a refused save go: a new file beside the catalogue's name, "<name>.unsaved.cds"
// ("Immagini.unsaved.cds"), else "<name>.unsaved-2.cds" and on, each cut to the system's limit.
std::string unsavedNameFor(const std::string& path, int number) {
    std::string stem = files::baseNameOf(path);
    if (stem.size() > 4 && base::equalIgnoringAsciiCase(std::string_view(stem).substr(stem.size() - 4), ".cds"))
        stem.resize(stem.size() - 4);
    const std::string ending = number == 1 ? ".unsaved.cds" : ".unsaved-" + std::to_string(number) + ".cds";
    // Beside the name as given: a relative one stays relative.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + files::nameWithin(stem, files::kMaximumNameLength - ending.size()) + ending;
}

// Replaces the file that `path` leads to while it is the held one. `held` is the writer's lock: the
// file it holds, the lock passing to the new file; null for a writer that locks the existing file for
// this save only. `unsaved`: where the records go when another file has taken the name.
std::error_code replaceCatalogueFile(const std::string& path, files::FileSystem& fileSystem,
                                     std::shared_ptr<files::File>& held, files::AsideFile* unsaved,
                                     const std::function<void(DataPacketSink&)>& writeContent) {
    files::ReplaceOptions options;
    options.lockNewFile = true;
    options.held = held.get();
    options.aside = unsaved;
    options.heldElsewhereReason = kOpenInAnotherProgram;
    files::Replaced replaced = files::replaceFile(path, fileSystem, options, writeContent);
    held = std::move(replaced.file);
    return replaced.directorySync;
}

}  // namespace

CatalogueLock::CatalogueLock() = default;
CatalogueLock::CatalogueLock(CatalogueLock&&) noexcept = default;
CatalogueLock& CatalogueLock::operator=(CatalogueLock&&) noexcept = default;
CatalogueLock::~CatalogueLock() = default;

bool CatalogueLock::held() const { return file_ != nullptr; }

void CatalogueLock::release() { file_.reset(); }

std::string cataloguePath() {
    std::string executable;
    const std::size_t cut = files::FileSystem::standard().executablePath(executable)
                                ? std::string::npos
                                : executable.find_last_of(files::kPathSeparators);
    if (cut == std::string::npos) throw base::EFOpenError(base::cannotOpenFile(kCatalogueFileName));
    return executable.substr(0, cut + 1) + kCatalogueFileName;
}

CatalogueLock lockCatalogue(const std::string& path, files::FileSystem& fileSystem) {
    CatalogueLock lock;
    files::FileStatus status;
    std::unique_ptr<files::File> file;
    if (const std::error_code error = files::openLocked(fileSystem, path, files::OpenMode::Read, file, status))
        throw base::EFOpenError(base::cannotOpenFile(path), reasonOf(error));
    if (!status.regular) throw base::EFOpenError(base::cannotOpenFile(path), "not a regular file");
    lock.file_ = std::move(file);
    lock.path_ = path;
    lock.fileSystem_ = &fileSystem;
    return lock;
}

SharedBytes readCatalogueFile(const std::string& path, files::FileSystem& fileSystem) {
    return readCatalogueFile(path, fileSystem, [](std::span<const std::uint8_t>, std::uint64_t) {});
}

SharedBytes readCatalogueFile(const std::string& path, files::FileSystem& fileSystem, const CheckStart& checkStart) {
    files::FileStatus status;
    const std::unique_ptr<files::File> file = openForReading(fileSystem, path, status);
    if (status.size == 0) {
        SharedBytes content = readToEnd(*file);
        checkStart(content.bytes().first(std::min(content.size(), kCheckedStartLength)), content.size());
        return content;
    }
    if (status.size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();

    // The start is checked before memory for the whole file is asked for or any more of it read.
    const auto size = static_cast<std::size_t>(status.size);
    std::vector<std::uint8_t> start(std::min(size, kCheckedStartLength));
    readExactly(*file, start);
    checkStart(start, size);

    std::shared_ptr<std::uint8_t> buffer = allocateFileBuffer(size);
    std::uint8_t* const data = buffer.get();
    std::memcpy(data, start.data(), start.size());
    // A file cut short while being read (by a program that writes it in place) ends in an error.
    readExactly(*file, {data + start.size(), size - start.size()});
    return SharedBytes(std::move(buffer), data, size);
}

std::error_code writeCatalogueFile(CatalogueLock& lock, const std::function<void(DataPacketSink&)>& writeContent) {
    return writeCatalogueFile(lock, writeContent, nullptr);
}

std::error_code writeCatalogueFile(CatalogueLock& lock, const std::function<void(DataPacketSink&)>& writeContent,
                                   const Salvage& salvage) {
    if (!lock.held())
        throw base::EFCreateError(base::cannotCreateFile(lock.path_), "the catalogue is not locked for changing");
    if (!lock.unsaved_) {
        lock.unsaved_ = std::make_unique<files::AsideFile>();
        lock.unsaved_->nameFor = unsavedNameFor;
        lock.unsaved_->saying = "the records are saved beside it, in ";
    }
    bool heldChanged = false;
    const auto watchedContent = [&](DataPacketSink& sink) {
        try {
            writeContent(sink);
        } catch (const HeldFileChanged&) {
            heldChanged = true;
            throw;
        }
    };
    try {
        return replaceCatalogueFile(lock.path_, *lock.fileSystem_, lock.file_, lock.unsaved_.get(), watchedContent);
    } catch (const base::EWriteError&) {
        if (!heldChanged || !salvage) throw;
    }

    // Nothing of the changed file may be copied, so the save cannot happen at the name; what is known
    // to be true goes beside it.
    const std::string changed = "another program changed it while it was open here";
    std::uint64_t leftOut = 0;
    std::string kept;
    try {
        kept = files::writeAside(lock.path_, *lock.fileSystem_, *lock.file_, *lock.unsaved_,
                                 [&](DataPacketSink& sink) { leftOut = salvage(sink); });
    } catch (const base::Exception& error) {
        std::string why = error.what();
        if (!error.reason().empty()) why += ": " + error.reason();
        throw base::EFCreateError(base::cannotCreateFile(lock.path_),
                                  changed + "; its records could not be saved beside it either (" + why + ")");
    }
    std::string reason = changed + "; " + lock.unsaved_->saying + kept;
    if (leftOut == 1) reason += ", except 1 that was only in the changed file";
    if (leftOut > 1) reason += ", except " + std::to_string(leftOut) + " that were only in the changed file";
    throw base::EFCreateError(base::cannotCreateFile(lock.path_), reason);
}

std::error_code writeCatalogueFile(const std::string& path, files::FileSystem& fileSystem,
                                   const std::function<void(DataPacketSink&)>& writeContent) {
    std::shared_ptr<files::File> lockForThisSave;
    return replaceCatalogueFile(path, fileSystem, lockForThisSave, nullptr, writeContent);
}

}  // namespace catalogue
