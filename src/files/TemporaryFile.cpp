#include "files/TemporaryFile.h"

#include "base/Exception.h"

#include <random>
#include <string_view>
#include <utility>

namespace files {
namespace {

// Symbolic links followed before giving up, as Linux does.
constexpr int kMaximumLinks = 40;
constexpr int kNameAttempts = 16;

// Temporary files are ".<target>.vimbrola-<tag>.tmp": hidden, and named so that no person would
// choose the name, as the catalogue's clean-up of stale ones removes every unlocked file of that form.
constexpr std::string_view kTemporaryInfix = ".vimbrola-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryTagLength = 8;

constexpr std::size_t kTemporaryNameAddition =
    1 + kTemporaryInfix.size() + kTemporaryTagLength + kTemporarySuffix.size();

// The part of the target's name that its temporary files carry: all of it, unless the whole would
// pass the system's limit on a name.
std::string temporaryStemOf(const std::string& targetBaseName) {
    return nameWithin(targetBaseName, kMaximumNameLength - kTemporaryNameAddition);
}

// ".<target>.vimbrola-<tag>.tmp", beside the target.
std::string temporaryNameFor(const std::string& target) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    // Appended rather than "." + a name: GCC 12 takes the prepend into a temporary for an
    // overlapping copy under _FORTIFY_SOURCE (a false -Wrestrict).
    std::string hidden = ".";
    hidden += temporaryStemOf(baseNameOf(target));
    std::string name = joinPath(directoryOf(target), hidden);
    name += kTemporaryInfix;
    for (std::size_t i = 0; i < kTemporaryTagLength; ++i) name += kAlphabet[pick(generator)];
    name += kTemporarySuffix;
    return name;
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) return ".";
    // A root keeps its separator: "/", and on Windows "C:\".
    const bool root = slash == 0 || (kPathSeparators.size() > 1 && slash == 2 && path[1] == ':');
    return path.substr(0, root ? slash + 1 : slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    return !directory.empty() && kPathSeparators.find(directory.back()) != std::string_view::npos
               ? directory + name
               : directory + kPathSeparators.front() + name;
}

bool isAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    if (kPathSeparators.find(path.front()) != std::string_view::npos) return true;
    return kPathSeparators.size() > 1 && path.size() > 2 && path[1] == ':' &&
           kPathSeparators.find(path[2]) != std::string_view::npos;
}

std::string nameWithin(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t length = limit;
    // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0u) == 0x80u) --length;
    return name.substr(0, length);
}

bool isTemporaryNameFor(const std::string& name, const std::string& targetBaseName) {
    const std::string prefix = "." + temporaryStemOf(targetBaseName) + std::string(kTemporaryInfix);
    const std::size_t tagStart = prefix.size();
    if (name.size() != tagStart + kTemporaryTagLength + kTemporarySuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kTemporarySuffix))
        return false;
    for (std::size_t i = tagStart; i < tagStart + kTemporaryTagLength; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool followLinks(FileSystem& fileSystem, const std::string& path, std::string& target, std::string& reason) {
    std::string current = path;
    for (int hop = 0; hop < kMaximumLinks; ++hop) {
        std::string link;
        const std::error_code error = fileSystem.readSymlink(current, link);
        if (error == std::errc::invalid_argument || error == std::errc::no_such_file_or_directory) {
            target = std::move(current);
            return true;
        }
        if (error || link.empty()) {
            reason = error ? error.message() : "empty link";
            return false;
        }
        current = isAbsolutePath(link) ? link : joinPath(directoryOf(current), link);
    }
    reason = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    return false;
}

void FileSink::write(std::span<const std::uint8_t> bytes) {
    if (const std::error_code error = file_.write(bytes))
        throw base::EWriteError(base::kStreamWriteError, error.message());
}

void FileSink::copy(File& source, std::uint64_t offset, std::uint64_t count) {
    if (const std::error_code error = source.copyTo(file_, offset, count))
        throw base::EWriteError(base::kStreamWriteError, error.message());
}

TemporaryFile::~TemporaryFile() {
    file_.reset();
    if (!name_.empty()) (void)fileSystem_.remove(name_);
}

std::error_code TemporaryFile::create(const std::string& target) {
    if (!fileSystem_.createUnnamed(directoryOf(target), file_)) return {};
    std::error_code error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 0; attempt < kNameAttempts && error == std::errc::file_exists; ++attempt) {
        std::string name = temporaryNameFor(target);
        error = fileSystem_.createExclusive(name, file_);
        if (!error) name_ = std::move(name);
    }
    return error;
}

std::error_code TemporaryFile::giveName(const std::string& target) {
    for (int attempt = 0; name_.empty(); ++attempt) {
        if (attempt == kNameAttempts) return std::make_error_code(std::errc::file_exists);
        std::string name = temporaryNameFor(target);
        const std::error_code error = fileSystem_.link(*file_, name);
        if (!error)
            name_ = std::move(name);
        else if (error != std::errc::file_exists)
            return error;
    }
    return {};
}

std::error_code TemporaryFile::renameOver(const std::string& target) {
    if (const std::error_code error = giveName(target)) return error;
    if (const std::error_code error = fileSystem_.rename(name_, target)) return error;
    name_.clear();
    return {};
}

std::error_code TemporaryFile::renameOverHeld(const std::string& target, const FileStatus& held, bool& replaced) {
    replaced = false;
    if (const std::error_code error = giveName(target)) return error;
    const auto isHeld = [&held](const FileStatus& status) {
        return status.device == held.device && status.inode == held.inode;
    };
    const std::error_code exchangeError = fileSystem_.exchange(name_, target);
    if (exchangeError == std::errc::not_supported) {
        // A look, then the rename: another program's rename between the two goes unseen here.
        FileStatus named;
        const std::error_code error = fileSystem_.entryStatus(target, named);
        if (error == std::errc::no_such_file_or_directory || (!error && !isHeld(named))) return {};
        if (error) return error;
        if (const std::error_code renameError = fileSystem_.rename(name_, target)) return renameError;
        name_.clear();
        replaced = true;
        return {};
    }
    // Nothing to swap with: the name is free, so it holds no held file.
    if (exchangeError == std::errc::no_such_file_or_directory) return {};
    if (exchangeError) return exchangeError;

    // The new file has the target's name, and what had it has the temporary name.
    FileStatus previous;
    const std::error_code error = fileSystem_.entryStatus(name_, previous);
    if (!error && isHeld(previous)) {
        replaced = true;
        // The replaced file's last name. Should it stay, a later save removes it as a stale temporary file.
        (void)fileSystem_.remove(name_);
        name_.clear();
        return {};
    }
    // Another program's file, or one that cannot be told: the names go back as they were.
    if (const std::error_code undoError = fileSystem_.exchange(name_, target)) {
        // They cannot. What came back keeps the temporary name, not to be removed as this file's.
        name_.clear();
        if (!error) return undoError;
        // Most likely the held file after all (a disk that fails every call from now on): the new
        // file is in place.
        replaced = true;
        return {};
    }
    return error;
}

std::error_code TemporaryFile::linkAs(const std::string& path) {
    if (const std::error_code error = fileSystem_.link(*file_, path)) return error;
    if (!name_.empty()) (void)fileSystem_.remove(name_);
    name_.clear();
    return {};
}

}  // namespace files
