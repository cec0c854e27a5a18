#include "catalogue/ReplaceFile.h"

#include <base/Exception.h>

#include <memory>
#include <random>

#include "PlatformFiles.h"
#include "catalogue/FileSystem.h"

namespace catalogue {
namespace {

// Symbolic links followed before giving up, as Linux does.
constexpr int kMaximumLinks = 40;
constexpr int kNameAttempts = 16;

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ".<name>.vimbrola-<tag>.tmp" beside the target: hidden, and plainly ours.
std::string temporaryNameFor(const std::string& target) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string result = directory + "." + name + ".vimbrola-";
    for (int i = 0; i < 8; ++i) result += kAlphabet[pick(generator)];
    return result + ".tmp";
}

class FileSink final : public DataPacketSink {
public:
    explicit FileSink(File& file) : file_(file) {}
    void write(std::span<const std::uint8_t> bytes) override {
        if (file_.write(bytes)) throw base::EWriteError(base::kStreamWriteError);
    }

private:
    File& file_;
};

// The file that `path` finally names: symbolic links in its last component followed. An error while
// reading a link is not taken for "no link": replacing the link would cut it from its file.
std::string followLinks(FileSystem& fileSystem, const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMaximumLinks; ++hop) {
        std::string target;
        const std::error_code error = fileSystem.readSymlink(current, target);
        if (error == std::errc::invalid_argument || error == std::errc::no_such_file_or_directory) return current;
        if (error || target.empty()) throw base::EFCreateError(base::cannotCreateFile(path));
        current = target.front() == '/' ? target : directoryOf(current) + "/" + target;
    }
    throw base::EFCreateError(base::cannotCreateFile(path));
}

// The new content until it is renamed over the target; destroying it earlier removes it.
class Temporary {
public:
    explicit Temporary(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        file_.reset();
        if (!name_.empty()) (void)fileSystem_.remove(name_);
    }

    File& file() { return *file_; }

    // Unnamed where the file system allows it, so that a crash leaves nothing behind.
    bool create(const std::string& target) {
        if (!fileSystem_.createUnnamed(directoryOf(target), file_)) return true;
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string name = temporaryNameFor(target);
            const std::error_code error = fileSystem_.createExclusive(name, file_);
            if (!error) {
                name_ = std::move(name);
                return true;
            }
            if (error != std::errc::file_exists) return false;
        }
        return false;
    }

    std::error_code renameOver(const std::string& target) {
        // An unnamed file cannot be renamed over an existing name: it gets a temporary name first.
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

private:
    FileSystem& fileSystem_;
    std::unique_ptr<File> file_;
    std::string name_;
};

void check(const std::error_code& error) {
    if (error) throw base::EWriteError(base::kStreamWriteError);
}

void writeInPlace(const std::string& path, const std::function<void(DataPacketSink&)>& writeContent) {
    std::unique_ptr<File> file;
    if (openForWritingInPlace(path, file)) throw base::EFCreateError(base::cannotCreateFile(path));
    FileSink sink(*file);
    try {
        writeContent(sink);
    } catch (const base::Exception&) {
        throw base::EWriteError(base::kStreamWriteError);
    }
}

}  // namespace

void replaceFile(const std::string& path, FileSystem& fileSystem,
                 const std::function<void(DataPacketSink&)>& writeContent) {
    const auto cannotCreate = [&path] { return base::EFCreateError(base::cannotCreateFile(path)); };
    const std::string target = followLinks(fileSystem, path);

    FileStatus existing;
    const std::error_code statusError = fileSystem.status(target, existing);
    const bool replacing = !statusError;
    if (statusError && statusError != std::errc::no_such_file_or_directory) throw cannotCreate();
    if (replacing) {
        if (!existing.regular) {
            writeInPlace(target, writeContent);
            return;
        }
        // Without any write bit the file counts as read-only for everyone, root included.
        std::unique_ptr<File> writable;
        if ((existing.permissions & 0222u) == 0 || fileSystem.open(target, OpenMode::ReadWrite, writable))
            throw cannotCreate();
    }

    Temporary temporary(fileSystem);
    if (!temporary.create(target)) throw cannotCreate();
    try {
        FileSink sink(temporary.file());
        writeContent(sink);
        check(temporary.file().setPermissions(replacing ? existing.permissions : fileSystem.newFilePermissions()));
        // The replaced file's owner and group as far as the process may give them (root: both).
        if (replacing && temporary.file().setOwner(existing.owner, existing.group))
            (void)temporary.file().setOwner(kUnchangedOwner, existing.group);
        check(temporary.file().sync());
        check(temporary.renameOver(target));
    } catch (const base::Exception&) {
        throw base::EWriteError(base::kStreamWriteError);
    }
    // The new file is in place: a failed flush of the directory is no failed save.
    (void)fileSystem.syncDirectory(directoryOf(target));
}

}  // namespace catalogue
