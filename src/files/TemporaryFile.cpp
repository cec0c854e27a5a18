#include "files/TemporaryFile.h"

#include <base/Exception.h>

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

// ".<target>.vimbrola-<tag>.tmp", beside the target.
std::string temporaryNameFor(const std::string& target) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    // Appended rather than "." + baseNameOf(target): GCC 12 takes the prepend into a temporary for an
    // overlapping copy under _FORTIFY_SOURCE (a false -Wrestrict).
    std::string hidden = ".";
    hidden += baseNameOf(target);
    std::string name = joinPath(directoryOf(target), hidden);
    name += kTemporaryInfix;
    for (std::size_t i = 0; i < kTemporaryTagLength; ++i) name += kAlphabet[pick(generator)];
    name += kTemporarySuffix;
    return name;
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

bool isTemporaryNameFor(const std::string& name, const std::string& targetBaseName) {
    const std::string prefix = "." + targetBaseName + std::string(kTemporaryInfix);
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
        current = link.front() == '/' ? link : joinPath(directoryOf(current), link);
    }
    reason = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
    return false;
}

void FileSink::write(std::span<const std::uint8_t> bytes) {
    if (const std::error_code error = file_.write(bytes))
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

std::error_code TemporaryFile::renameOver(const std::string& target) {
    for (int attempt = 0; name_.empty(); ++attempt) {
        if (attempt == kNameAttempts) return std::make_error_code(std::errc::file_exists);
        std::string name = temporaryNameFor(target);
        const std::error_code error = fileSystem_.link(*file_, name);
        if (!error)
            name_ = std::move(name);
        else if (error != std::errc::file_exists)
            return error;
    }
    if (const std::error_code error = fileSystem_.rename(name_, target)) return error;
    name_.clear();
    return {};
}

}  // namespace files
