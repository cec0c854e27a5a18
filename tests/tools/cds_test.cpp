// Runs the built vimbrola-cds on catalogues and pictures in a fresh directory and checks its output,
// its exit status and the files it leaves.

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef VIMBROLA_HAVE_IMAGING
#include <QImage>
#include <QImageReader>
#include <QString>

#include "ImageFiles.h"
#endif

#include "CatalogueTable.h"
#include "Commands.h"
#include "FileTesting.h"
#include "RecordingFileSystem.h"
#include "base/Utf8Path.h"
#include "base/Version.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/TClientDataSet.h"
#include "files/FileSystem.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"

#ifndef _WIN32
// Drives the command-line tool as a separate process and compares what it prints and leaves on
// disk with expected text and bytes. The fixture gives a test its own directory: the test writes
// catalogues and pictures there, start() launches the tool with that directory as its current one,
// and finish() waits and collects the exit status, both output streams and the peak memory. run()
// joins the two; tests that act while the tool is running call them separately, with the same
// Options. Catalogues are built through CatalogueTable by writeCatalogue, or by editing the bytes
// of initialPacket() where a test needs an exact layout. One test calls runCatalogueTool in this
// process instead, to hand it a file system that runs out of room.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A path as the tool prints it: UTF-8, with the system's own separators.
std::string shown(fs::path path) { return base::utf8Of(path.make_preferred()); }

// A file that cannot be opened gives an empty vector, just as an empty file does, so a comparison
// that expects no bytes does not prove that the file exists.
Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file or replaces its whole content; an empty `bytes` therefore leaves a file of
// length zero, which several tests use as a catalogue without records.
void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The tool runs in the test's directory, not in the one the tests were started from, so the data
// directory has to be an absolute path for these names to work as arguments.
fs::path dataFile(const std::string& name) { return (fs::path(VIMBROLA_TEST_DATA) / name).make_preferred(); }

// What the window would store for a picture file.
Bytes writerOutput(const Bytes& file) { return picture::writeBitmap(picture::decodeBitmap(file)); }

// A BMP image whose plane count is wrong, so that the decoder refuses it.
Bytes withTwoPlanes(Bytes bmp) {
    // Offset 26 is the low byte of the plane count in a BMP file: 14 bytes of file header, then 12
    // bytes into the information header. The format requires 1 there. The length of the file does
    // not change, so a listing still shows the original 24630 bytes.
    bmp.at(26) = 2;
    return bmp;
}

// Puts eight bytes before the picture, the last four being its length with the low byte first. For
// the 8788 bytes of pal8rle.bmp (0x2254) these are 0x54, 0x22, 0, 0, and the stored value grows to
// 8796 bytes, the number that the list test expects.
Bytes withGraphicHeader(const Bytes& blob) {
    const auto length = static_cast<std::uint32_t>(blob.size());
    Bytes result = {1,
                    0,
                    0,
                    1,
                    static_cast<std::uint8_t>(length),
                    static_cast<std::uint8_t>(length >> 8),
                    static_cast<std::uint8_t>(length >> 16),
                    static_cast<std::uint8_t>(length >> 24)};
    result.insert(result.end(), blob.begin(), blob.end());
    return result;
}

// One record for writeCatalogue. A member left empty is never set in the table, so the record has
// no value in that column; this differs from a size of 0 or an empty name, which are values.
struct Row {
    Bytes image;  // empty: no picture
    std::optional<std::string> name;
    // Stored as given and not checked against `image`, so a test can pair a picture with any
    // number, negative ones included.
    std::optional<std::int64_t> size;
};

// Writes a catalogue holding `rows` in this order, through the table as the window fills it.
void writeCatalogue(const fs::path& file, const std::vector<Row>& rows) {
    tools::CatalogueTable table;
    // Each insert goes before the current record, so the rows go in from the last one.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        // With rows A and B, B is inserted first and A then goes in before it, which leaves A, B
        // in the file.
        table.ClientDataSet1.insert();
        if (!row->image.empty()) table.ClientDataSet1Image.setBytes(row->image);
        if (row->name) table.ClientDataSet1Name.setAsString(*row->name);
        if (row->size) table.ClientDataSet1Size.setAsLargeInt(*row->size);
        table.ClientDataSet1.post();
    }
    // Makes sure that the file exists, and is empty, before the table saves to it; content left by
    // an earlier call with the same name is dropped here.
    writeBytes(file, {});
    table.save(base::utf8Of(file));
}

// What finish() collects from one run. The text members hold the raw bytes of the streams, with no
// conversion of line ends.
struct Result {
    // Stays -1 when the tool could not be started or waited for, a value that no test expects, so
    // such a run fails the status checks as well.
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0;  // the run's peak resident memory
};

class CdsTest : public ::testing::Test {
protected:
#ifdef _WIN32
    using Process = HANDLE;
    using UserId = std::uint32_t;
#else
    using Process = pid_t;
    using UserId = uid_t;
#endif

    // Makes a directory that no other test process shares. It is stored in canonical form because
    // the tool prints full paths, and the tests compare these letter by letter with paths built
    // from dir_; a link on the way to the temporary directory would make the two differ.
    void SetUp() override {
#ifdef _WIN32
        // The process id keeps test processes running at the same time apart, and the tick count
        // keeps apart the tests that one process runs in turn. If the name is taken all the same,
        // create_directory returns false and the assertion stops the test.
        const fs::path made = fs::temp_directory_path() / ("vimbrola-cds-" + std::to_string(::GetCurrentProcessId()) +
                                                           "-" + std::to_string(::GetTickCount64()));
        ASSERT_TRUE(fs::create_directory(made));
        dir_ = fs::canonical(made).make_preferred();
#else
        // mkdtemp writes the name it chose over the six X characters, so the pattern has to be a
        // string that can be modified, and it holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "vimbrola-cds-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The tool sees the directory through its current directory, which has no symbolic links.
        dir_ = fs::canonical(pattern);
#endif
    }
    void TearDown() override { fs::remove_all(dir_); }

    // For plain ASCII names. The result is absolute and has the system's own separators, so its
    // string can be compared with the tool's output.
    fs::path path(const std::string& name) const { return (dir_ / name).make_preferred(); }
    // For names outside ASCII, which a plain string would give std::filesystem in the system's encoding.
    fs::path named(const std::string& utf8) const { return (dir_ / base::pathFromUtf8(utf8)).make_preferred(); }

    // How a run differs from the usual one.
    struct Options {
        std::string standardOutput;  // empty: a file that the result reads back
        UserId user = 0;             // not 0: the run is that user's, in the group of the same number (POSIX)
        std::string tag = "";        // tells the output files of runs at the same time apart

        // For runs that overlap: without different tags both would write to the same .stdout and
        // .stderr files, and finish() would read a mixture.
        static Options tagged(std::string tag) {
            Options options;
            options.tag = std::move(tag);
            return options;
        }
        // The tool's output goes straight to the given path, for instance a device, and
        // Result::out then stays empty because finish() does not read it back.
        static Options writingTo(std::string standardOutput) {
            Options options;
            options.standardOutput = std::move(standardOutput);
            return options;
        }
        // Changing the user works only when the tests themselves run as root; otherwise the child
        // ends with status 125 before the tool is started.
        static Options as(UserId user) {
            Options options;
            options.user = user;
            return options;
        }
    };

    // Runs vimbrola-cds in the test's directory, in the C locale.
    Result run(const std::vector<std::string>& arguments) const { return finish(start(arguments, {}), {}); }
    Result run(const std::vector<std::string>& arguments, const Options& options) const {
        return finish(start(arguments, options), options);
    }

    // Starts vimbrola-cds, without waiting for it.
    Process start(const std::vector<std::string>& arguments, const Options& options) const {
        const std::string program = VIMBROLA_CDS;
        const std::string outPath =
            options.standardOutput.empty() ? (dir_ / (".stdout" + options.tag)).string() : options.standardOutput;
        const std::string errPath = (dir_ / (".stderr" + options.tag)).string();
#ifdef _WIN32
        // The command line as the C runtime splits it again: each argument quoted, its backslashes
        // before a quote doubled.
        const auto quoted = [](const std::string& argument) {
            std::string result = "\"";
            std::size_t backslashes = 0;
            for (const char c : argument) {
                if (c == '\\') {
                    ++backslashes;
                    continue;
                }
                result.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
                backslashes = 0;
                result += c;
            }
            result.append(2 * backslashes, '\\');
            return result + "\"";
        };
        std::string commandLine = quoted(program);
        for (const std::string& argument : arguments) commandLine += " " + quoted(argument);
        std::wstring wideCommandLine = base::pathFromUtf8(commandLine).wstring();
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const auto create = [&](const std::string& name) {
            return ::CreateFileW(base::pathFromUtf8(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        const HANDLE out = create(outPath);
        const HANDLE err = create(errPath);
        const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                        OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        // Wine fails a start with ERROR_INTERNAL_ERROR when the new process ends before it runs any of
        // the program (now and then, on a busy machine, it cannot map the memory every process needs
        // at a fixed place); that process wrote nothing, so it is started again, a bounded number of
        // times.
        PROCESS_INFORMATION process{};
        bool started = false;
        DWORD error = ERROR_SUCCESS;
        for (int attempt = 1; !started; ++attempt) {
            started = ::CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                       dir_.wstring().c_str(), &startup, &process);
            if (started) break;
            error = ::GetLastError();
            if (error != ERROR_INTERNAL_ERROR || attempt == 3) break;
            std::cerr << "cds_test: starting vimbrola-cds failed with error " << error << ", trying again\n";
        }
        for (const HANDLE handle : {in, out, err}) ::CloseHandle(handle);
        if (!started) {
            ADD_FAILURE() << "cannot run " << program << ": error " << error << ", "
                          << std::system_category().message(static_cast<int>(error));
            return nullptr;
        }
        ::CloseHandle(process.hThread);
        return process.hProcess;
#else
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "LC_", 3) != 0 && std::strncmp(*entry, "LANG=", 5) != 0)
                environment.emplace_back(*entry);
        }
        environment.emplace_back("LC_ALL=C");
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        const pid_t child = fork();
        if (child == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(dir_.c_str()) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            if (options.user != 0 &&
                (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0))
                _exit(125);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (child < 0) ADD_FAILURE() << "cannot run " << program;
        return child;
#endif
    }

    // Waits for the process and reads its output files only afterwards, when they are complete.
    // `options` must be the ones given to start(): the tag selects the files, and a standardOutput
    // of the test's own choice means that there is nothing to read back.
    Result finish(Process child, const Options& options) const {
        const std::string outPath = (dir_ / (".stdout" + options.tag)).string();
        const std::string errPath = (dir_ / (".stderr" + options.tag)).string();
        Result result;
#ifdef _WIN32
        DWORD status = 0;
        PROCESS_MEMORY_COUNTERS memory{};
        // A null handle means that start() has already reported its failure; the result then keeps
        // the status -1.
        if (child == nullptr || ::WaitForSingleObject(child, INFINITE) != WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(child, &status)) {
            ADD_FAILURE() << "cannot wait for vimbrola-cds";
            return result;
        }
        if (::K32GetProcessMemoryInfo(child, &memory, sizeof memory))
            result.peakKiB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
        ::CloseHandle(child);
        result.status = static_cast<int>(status);
#else
        int status = 0;
        struct rusage usage {};
        // wait4 reaps this one child and gives the resource usage of it alone, so the peak memory
        // is not mixed with that of other runs. A negative `child` comes from a failed fork and
        // must not reach wait4, for which -1 means any child.
        if (child < 0 || wait4(child, &status, 0, &usage) != child) {
            ADD_FAILURE() << "cannot wait for vimbrola-cds";
            return result;
        }
        // A death by signal is reported as a shell does it: SIGTERM, number 15, gives 143. This
        // keeps it apart from the tool's own exit codes, which the signal test relies on.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Linux gives this value in KiB, the unit of peakKiB, so it needs no conversion.
        result.peakKiB = usage.ru_maxrss;
#endif
        const Bytes out = options.standardOutput.empty() ? readBytes(outPath) : Bytes{};
        const Bytes err = readBytes(errPath);
        result.out.assign(out.begin(), out.end());
        result.err.assign(err.begin(), err.end());
        return result;
    }

    fs::path dir_;
};

// Four records: a picture; none, with a tab in the name; a picture that the decoder refuses; a
// picture behind a graphic header, which the picture view skips and the grid does not.
std::vector<Row> mixedRows() {
    // The numbers come back in the expected texts. rgb24.bmp is 127 x 64 pixels at 24 bits: a row
    // takes 381 bytes, padded to 384, so 64 rows take 24576 bytes, and with 54 bytes of headers
    // the file has 24630. The other sizes cover a negative value and no value at all.
    return {
        {writerOutput(readBytes(dataFile("rgb24.bmp"))), "/pictures/rgb24.bmp", 24630},
        {{}, "no\tpicture.bmp", -1},
        {withTwoPlanes(readBytes(dataFile("rgb24.bmp"))), "C:\\old\\broken.bmp", std::nullopt},
        {withGraphicHeader(readBytes(dataFile("pal8rle.bmp"))), "/pictures/pal8rle.bmp", 8788},
    };
}

TEST_F(CdsTest, HelpAndCommandLineErrors) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string expectedText;  // in the output for status 0, in the errors otherwise
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "vimbrola-cds add [--duplicates] FILE PICTURE..."},
        {{"--version"}, 0, std::string("vimbrola-cds ") + base::kVersion + "\n"},
        {{}, 2, "Exit status:"},
        {{"frobnicate", "x.cds"}, 2, "vimbrola-cds: unknown command 'frobnicate'\nTry 'vimbrola-cds --help'.\n"},
        {{"list"}, 2, "vimbrola-cds: list takes [--json] FILE; FILE is missing\n"},
        {{"list", "--json"}, 2, "vimbrola-cds: list takes [--json] FILE; FILE is missing\n"},
        {{"list", "--xml", "a.cds"}, 2, "vimbrola-cds: unknown option '--xml'\n"},
        {{"list", "a.cds", "extra"}, 2, "vimbrola-cds: list takes [--json] FILE; unexpected argument 'extra'\n"},
        {{"list", "--json", "a.cds", "extra"}, 2, "; unexpected argument 'extra'\n"},
        {{"verify", "a.cds", "b.cds"}, 2, "vimbrola-cds: verify takes FILE; unexpected argument 'b.cds'\n"},
        {{"export", "a.cds"}, 2, "vimbrola-cds: export takes FILE DIR; DIR is missing\n"},
        {{"add", "a.cds"}, 2, "vimbrola-cds: add takes [--duplicates] FILE PICTURE...; PICTURE is missing\n"},
        {{"add", "--duplicates", "a.cds"}, 2, "add takes [--duplicates] FILE PICTURE...; PICTURE is missing\n"},
        {{"add", "--json", "a.cds", "a.bmp"}, 2, "vimbrola-cds: unknown option '--json'\n"},
        {{"list", "--duplicates", "a.cds"}, 2, "vimbrola-cds: unknown option '--duplicates'\n"},
        {{"duplicates"}, 2, "vimbrola-cds: duplicates takes FILE; FILE is missing\n"},
        {{"duplicates", "a.cds", "b.cds"}, 2, "vimbrola-cds: duplicates takes FILE; unexpected argument 'b.cds'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Result result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE((c.status == 0 ? result.out : result.err).find(c.expectedText), std::string::npos)
            << result.out << result.err;
    }
    // The help names every command with an example, and fits a terminal of 80 columns.
    const std::string help = run({"--help"}).out;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80U) << line;
    for (const char* example : {"vimbrola-cds list Immagini.cds", "vimbrola-cds verify Immagini.cds",
                                "vimbrola-cds export Immagini.cds pictures", "vimbrola-cds add Immagini.cds",
                                "vimbrola-cds duplicates Immagini.cds"}) {
        EXPECT_NE(help.find(example), std::string::npos) << example;
    }
}

// A file of length zero counts as a catalogue without records and not as a damaged one, so it
// gives status 0 and no output at all.
TEST_F(CdsTest, ListOfAnEmptyCatalogueIsEmpty) {
    writeBytes(path("empty.cds"), {});
    const Result result = run({"list", "empty.cds"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// A picture that cannot be decoded does not make the listing fail: its reason takes the place of
// the dimensions and the status stays 0. The tab in the second name becomes "?", because tabs
// separate the columns. The third record has no size, which leaves its column empty, and the
// fourth shows 8796 bytes, its 8788 and the graphic header.
TEST_F(CdsTest, ListShowsEveryRecord) {
    writeCatalogue(path("mixed.cds"), mixedRows());
    const Result result = run({"list", "mixed.cds"});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t pictureBytes = writerOutput(readBytes(dataFile("rgb24.bmp"))).size();
    EXPECT_EQ(result.out, "1\t/pictures/rgb24.bmp\t24,630 Bytes\t" + std::to_string(pictureBytes) +
                              "\t127x64x24\n"
                              "2\tno?picture.bmp\t-1 Bytes\t0\t-\n"
                              "3\tC:\\old\\broken.bmp\t\t24630\tBitmap image is not valid\n"
                              "4\t/pictures/pal8rle.bmp\t8,788 Bytes\t8796\t127x64x8\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CdsTest, ListOfAnUnreadableCatalogueFails) {
    Bytes renamedColumn = catalogue::TClientDataSet::initialPacket();
    // Overwrites the four letters of the column name "Name" inside the packet. The new name has
    // the same length, so the packet stays well formed and the failure comes from looking up the
    // field, not from reading the file.
    std::memcpy(renamedColumn.data() + 60, "Nome", 4);
    const Bytes initial = catalogue::TClientDataSet::initialPacket();
    struct Case {
        std::string file;
        std::optional<Bytes> content;  // none: the file does not exist
        std::string expectedStart;
    };
    const std::vector<Case> cases = {
        {"missing.cds", std::nullopt, "Cannot open file missing.cds: No such file or directory.\n"},
        {"truncated.cds", Bytes(initial.begin(), initial.begin() + 50), "Data packet is truncated: "},
        {"picture.cds", readBytes(dataFile("rgb24.bmp")), "Not a data packet: "},
        {"renamed.cds", renamedColumn, "ClientDataSet1: Field 'Name' not found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.content) writeBytes(path(c.file), *c.content);
        const Result result = run({"list", c.file});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // rfind with position 0 can match only at the very start, so this tests for a prefix
        // without searching the rest. The details after the prefix are left open, apart from the
        // full stop and line end checked next.
        EXPECT_EQ(result.err.rfind(c.expectedStart, 0), 0u) << result.err;
        EXPECT_TRUE(result.err.ends_with(".\n")) << result.err;
    }
}

TEST_F(CdsTest, VerifyPassesSoundCataloguesAndNamesFaultyRecords) {
    writeCatalogue(path("good.cds"), {{writerOutput(readBytes(dataFile("pal8os2.bmp"))), "a.bmp", 1}, {{}, "b", 2}});
    Result result = run({"verify", "good.cds"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "2 records, no fault found\n");
    EXPECT_EQ(result.err, "");

    writeCatalogue(path("mixed.cds"), mixedRows());
    result = run({"verify", "mixed.cds"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Record 3: Bitmap image is not valid.\n"
              "Record 4: Bitmap image is not valid in the grid: the picture starts with a graphic header, which "
              "only the picture view skips.\n"
              "2 of 4 records are faulty.\n");

    // A picture of 48 MiB is read through in small pieces: the memory never holds it. (Gone from this
    // process before the run, whose peak would count it from the fork on.)
    {
        Bytes large(readBytes(dataFile("rgb24.bmp")));
        large.resize(54);
        const auto put32 = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) large[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        };
        put32(18, 4096);
        put32(22, 4096);
        put32(34, 0);
        large.resize(54 + (std::size_t{48} << 20), 0x5A);
        writeCatalogue(path("large.cds"), {{large, "large.bmp", 1}});
    }
    result = run({"verify", "large.cds"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1 record, no fault found\n");
// Not under the address sanitizer, whose allocator keeps what this process freed, counted from the fork
// on, nor under Wine, whose own memory the figure counts.
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
    EXPECT_LT(result.peakKiB, 32 * 1024);
#endif
}

// Follows three pictures through add, list and export. The first is named by a relative path with
// a leading "./" and an extension in capitals, yet the catalogue must hold its full path. The
// exported files are compared with what the window's own reader and writer make of the originals,
// not with the originals themselves.
TEST_F(CdsTest, AddThenExportGivesBackThePictures) {
    // The record already there has no values at all; it must stay first and stay empty.
    writeCatalogue(path("catalogue.cds"), {{{}, std::nullopt, std::nullopt}});
    fs::create_directory(path("pictures"));
    fs::copy_file(dataFile("rgb24.bmp"), path("pictures/Photo.BMP"));
    const std::vector<fs::path> originals = {path("pictures/Photo.BMP"), dataFile("pal8rle.bmp"),
                                             dataFile("pal8os2.bmp")};

    Result result = run({"add", "catalogue.cds", "./pictures/Photo.BMP", shown(originals[1]), shown(originals[2])});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Added record 2: " + originals[0].string() + "\nAdded record 3: " + originals[1].string() +
                              "\nAdded record 4: " + originals[2].string() + "\n");
    EXPECT_EQ(result.err, "");

    result = run({"list", "catalogue.cds"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "1\t\t\t0\t-\n"
              "2\t" +
                  originals[0].string() + "\t24,630 Bytes\t" +
                  std::to_string(writerOutput(readBytes(originals[0])).size()) + "\t127x64x24\n" + "3\t" +
                  originals[1].string() + "\t8,788 Bytes\t8788\t127x64x8\n" + "4\t" + originals[2].string() +
                  "\t8,986 Bytes\t" + std::to_string(writerOutput(readBytes(originals[2])).size()) + "\t127x64x8\n");

    result = run({"export", "catalogue.cds", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The exported files are numbered by record and not by picture: record 1 is skipped, and the
    // numbering still goes on with 0002.
    EXPECT_EQ(result.out, "Record 1 has no picture: skipped\n" + shown("out/0002.bmp") + "\n" + shown("out/0003.bmp") +
                              "\n" + shown("out/0004.bmp") + "\n");
    EXPECT_FALSE(fs::exists(path("out/0001.bmp")));
    for (std::size_t index = 0; index < originals.size(); ++index) {
        SCOPED_TRACE(originals[index]);
        // originals[0] was added as record 2, hence the offset of 2: indexes 0 to 2 give 0002.bmp
        // to 0004.bmp. The fixed "000" holds for numbers of one digit.
        EXPECT_EQ(readBytes(path("out/000" + std::to_string(index + 2) + ".bmp")),
                  writerOutput(readBytes(originals[index])));
    }
    // A run-length picture travels as the very bytes of its file.
    EXPECT_EQ(readBytes(path("out/0003.bmp")), readBytes(originals[1]));
}

// The first picture added to a file of length zero becomes record 1, and list can read the
// catalogue that add wrote in its place.
TEST_F(CdsTest, AddToAnEmptyCatalogue) {
    writeBytes(path("new.cds"), {});
    Result result = run({"add", "new.cds", shown(dataFile("pal8rle.bmp"))});
    ASSERT_EQ(result.status, 0) << result.err;
    result = run({"list", "new.cds"});
    EXPECT_EQ(result.out, "1\t" + dataFile("pal8rle.bmp").string() + "\t8,788 Bytes\t8788\t127x64x8\n");
}

TEST_F(CdsTest, AddWithABadPictureLeavesTheCatalogueUntouched) {
    const Bytes rgb24 = readBytes(dataFile("rgb24.bmp"));
    writeBytes(path("good.bmp"), rgb24);
    writeCatalogue(path("catalogue.cds"), {{writerOutput(rgb24), "kept.bmp", 24630}});
    const Bytes before = readBytes(path("catalogue.cds"));
#ifdef VIMBROLA_HAVE_IMAGING
    const std::string addable = "only BMP files and images of the formats that Qt reads";
#else
    const std::string addable = "only BMP files";
#endif
    struct Case {
        std::vector<std::pair<std::string, std::optional<Bytes>>> pictures;  // none: no such file
        std::string expectedErrors;
    };
    const std::vector<Case> cases = {
        {{{"planes.bmp", withTwoPlanes(rgb24)}}, "planes.bmp: Bitmap image is not valid.\n"},
        {{{"short.bmp", Bytes{'B', 'M', 1, 2, 3}}}, "short.bmp: Stream read error.\n"},
        {{{"missing.bmp", std::nullopt}}, "missing.bmp: Cannot open file " + path("missing.bmp").string() + ".\n"},
        {{{"photo.xyz", rgb24}}, "photo.xyz: Unknown picture file extension (.xyz)\n"},
        {{{"logo.ico", Bytes{0, 0, 1, 0}}},
         "logo.ico: An icon would be stored without its picture; " + addable + " can be added.\n"},
        {{{"drawing.wmf", Bytes{1, 0, 9, 0}}},
         "drawing.wmf: A metafile would be stored without its picture; " + addable + " can be added.\n"},
        {{{"empty.bmp", Bytes{}}},
         "empty.bmp: The bitmap is empty (no pixels), so the record would have no picture.\n"},
        {{{"first.xyz", rgb24}, {"second.bmp", Bytes{'B', 'M'}}},
         "first.xyz: Unknown picture file extension (.xyz)\nsecond.bmp: Stream read error.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"add", "catalogue.cds", "good.bmp"};
        for (const auto& [name, content] : c.pictures) {
            if (content) writeBytes(path(name), *content);
            arguments.push_back(name);
        }
        SCOPED_TRACE(testing::PrintToString(arguments));
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.expectedErrors + "Nothing was added; catalogue.cds is unchanged.\n");
        EXPECT_EQ(readBytes(path("catalogue.cds")), before);
    }
}

TEST_F(CdsTest, AddKeepsColumnsThatNoFieldShows) {
    // The three columns and a fourth, "Note", a 4-byte integer that no field shows, with one record
    // whose only value is a Note of 42.
    Bytes packet = catalogue::TClientDataSet::initialPacket();
    const Bytes note = {4, 'N', 'o', 't', 'e', 4, 0, 1, 0, 0, 0, 0, 0};
    // The new column goes in before the last two bytes of the initial packet, which have to stay
    // behind the last column.
    packet.insert(packet.end() - 2, note.begin(), note.end());
    // Byte 12 holds the number of columns and byte 14 the number of records. Both must agree with
    // what is inserted, or the packet would not be read as intended.
    packet[12] = 4;
    packet[14] = 1;
    const std::size_t recordsStart = packet.size();
    // Byte 22 is the low byte of the position where the records start, which the added column has
    // moved. Writing this one byte is enough as long as the position stays below 256.
    packet[22] = static_cast<std::uint8_t>(recordsStart);
    // The second byte has one bit for each column, lowest first, set where there is no value: 0x07
    // marks the first three columns and leaves the fourth, Note, with the value 42 in the four
    // bytes that follow.
    const Bytes record = {0, 0x07, 42, 0, 0, 0};  // stored; Image, Name, Size without a value
    packet.insert(packet.end(), record.begin(), record.end());
    writeBytes(path("wide.cds"), packet);

    const Result result = run({"add", "wide.cds", shown(dataFile("rgb24.bmp"))});
    EXPECT_EQ(result.status, 0) << result.err;
    const Bytes after = readBytes(path("wide.cds"));
    // Must stop the test when it fails, since the next line builds iterators up to that position.
    ASSERT_GT(after.size(), recordsStart + record.size());
    // The old record is expected at the same place with the same bytes: adding a record may
    // neither move the start of the records nor drop the Note that the tool has no field for.
    EXPECT_EQ(Bytes(after.begin() + recordsStart, after.begin() + recordsStart + record.size()), record);
    const std::string listing = run({"list", "wide.cds"}).out;
    EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), "1\t\t\t0\t-\n");
    EXPECT_NE(listing.find("\n2\t"), std::string::npos);
}

// A faulty record costs its own file and the exit status, not the rest of the export: the fourth
// picture is still written, under its own number. The folder is given with two levels that do not
// exist yet.
TEST_F(CdsTest, ExportSkipsRecordsWithoutPictureAndGoesOnPastFaultyOnes) {
    writeCatalogue(path("mixed.cds"), mixedRows());
    const Result result = run({"export", "mixed.cds", "pictures/out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, shown("pictures/out/0001.bmp") + "\nRecord 2 has no picture: skipped\n" +
                              shown("pictures/out/0004.bmp") + "\n");
    EXPECT_EQ(result.err, "Record 3: Bitmap image is not valid.\n");
    EXPECT_EQ(readBytes(path("pictures/out/0001.bmp")), writerOutput(readBytes(dataFile("rgb24.bmp"))));
    // Exported as the picture view shows it: without the graphic header.
    EXPECT_EQ(readBytes(path("pictures/out/0004.bmp")), readBytes(dataFile("pal8rle.bmp")));
    EXPECT_FALSE(fs::exists(path("pictures/out/0003.bmp")));
}

// Through the tool's file system seam, in this process: a disk that fills up fails each picture with
// the system's reason and leaves no file half written; the missing folders on the way are made.
TEST_F(CdsTest, ExportOntoAFullDiskFailsEachPictureAndLeavesNothingHalfWritten) {
    // The catalogue holds the same picture twice, and a new file has room for half of it, so both
    // records fail while being written and not while being decoded. Two failures show that the
    // export goes on after the first. The paths are absolute because this process does not have
    // the test's directory as its current one.
    const Bytes picture = readBytes(dataFile("rgb24.bmp"));
    writeCatalogue(path("full.cds"), {{picture, "one.bmp", 1}, {picture, "two.bmp", 2}});
    files::testing::RecordingFileSystem fileSystem;
    fileSystem.setRoomForEachNewFile(picture.size() / 2);
    const std::string folder = path("a/b/out").string();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(tools::runCatalogueTool({"export", path("full.cds").string(), folder}, out, err, fileSystem),
              tools::kFailure);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "Record 1: Stream write error: No space left on device.\n"
              "Record 2: Stream write error: No space left on device.\n");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

// The names are spelled as UTF-8 bytes, so they do not depend on the encoding of this source file.
// They cover sequences of two, three and four bytes, in the catalogue, in folders and in pictures.
// On POSIX the tool runs under LC_ALL=C, so the locale does not tell it that these bytes are
// UTF-8.
TEST_F(CdsTest, NamesOutsideAsciiWorkInEveryCommand) {
    const std::string catalogueName = "Catalogo \xC3\xBC.cds";                // ü
    const std::string first = "Foto \xC3\xA8/Citt\xC3\xA0 \xE2\x82\xAC.bmp";  // è, à, €
    const std::string second =
        "Foto \xC3\xA8/\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xF0\x9F\x8C\x85.bmp";  // Greek, an emoji
    fs::create_directory(named("Foto \xC3\xA8"));
    fs::copy_file(dataFile("rgb24.bmp"), named(first));
    fs::copy_file(dataFile("pal8rle.bmp"), named(second));
    writeBytes(named(catalogueName), {});

    Result result = run({"add", catalogueName, first, second});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Added record 1: " + shown(named(first)) + "\nAdded record 2: " + shown(named(second)) + "\n");

    // Read back as JSON, where one parsed value is the whole name, so the comparison does not
    // depend on how a list line lays out its columns.
    result = run({"list", "--json", catalogueName});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(nlohmann::json::parse(line)["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{shown(named(first)), shown(named(second))}));

    EXPECT_EQ(run({"verify", catalogueName}).out, "2 records, no fault found\n");
    result = run({"export", catalogueName, "Uscita \xC3\xB1"});  // ñ
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readBytes(named("Uscita \xC3\xB1/0001.bmp")), writerOutput(readBytes(dataFile("rgb24.bmp"))));
    EXPECT_EQ(readBytes(named("Uscita \xC3\xB1/0002.bmp")), readBytes(dataFile("pal8rle.bmp")));
}

const std::string kOpenElsewhere = ": the catalogue is open in another program.\n";

// The lock is held by the test process and the tool meets it from another process. The inner block
// sets its life: while it is held, add is refused with the file unchanged and list and verify
// succeed; after the block, the same add succeeds.
TEST_F(CdsTest, AddIsRefusedWhileAnotherProgramHoldsTheCatalogueAndReadersGoOn) {
    writeCatalogue(path("catalogue.cds"), {{{}, "kept.bmp", 1}});
    const Bytes before = readBytes(path("catalogue.cds"));
    {
        // As the window holds it from its load until it closes.
        const catalogue::CatalogueLock window =
            catalogue::lockCatalogue(path("catalogue.cds").string(), files::FileSystem::standard());
        const Result refused = run({"add", "catalogue.cds", shown(dataFile("rgb24.bmp"))});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "Cannot open file catalogue.cds" + kOpenElsewhere);
        EXPECT_EQ(readBytes(path("catalogue.cds")), before);
        for (const char* reader : {"list", "verify"}) {
            SCOPED_TRACE(reader);
            EXPECT_EQ(run({reader, "catalogue.cds"}).status, 0);
        }
    }
    const Result added = run({"add", "catalogue.cds", shown(dataFile("rgb24.bmp"))});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added record 2: " + dataFile("rgb24.bmp").string() + "\n");
}

TEST_F(CdsTest, TwoAddsAtOnceKeepBothRecordsOrRefuseOneCleanly) {
    writeBytes(path("catalogue.cds"), {});
    for (const char* name : {"a.bmp", "b.bmp"}) fs::copy_file(dataFile("pal8rle.bmp"), path(name));
    int records = 0;
    int refusals = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The same picture every time: kept, as the rounds count the records.
        const Process first = start({"add", "--duplicates", "catalogue.cds", "a.bmp"}, Options::tagged("a"));
        const Process second = start({"add", "--duplicates", "catalogue.cds", "b.bmp"}, Options::tagged("b"));
        const std::pair<Result, std::string> results[] = {{finish(first, Options::tagged("a")), "a.bmp"},
                                                          {finish(second, Options::tagged("b")), "b.bmp"}};
        for (const auto& [result, picture] : results) {
            if (result.status == 0) {
                ++records;
                EXPECT_EQ(result.out.rfind("Added record ", 0), 0u) << result.out;
                EXPECT_TRUE(result.out.ends_with(": " + path(picture).string() + "\n")) << result.out;
                EXPECT_EQ(result.err, "");
            } else {
                ++refusals;
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.out, "");
                // Where a save lets go of its lock for the moment of its rename, a writer that takes it
                // then makes the save refuse at its end instead of at its start.
                if (result.err.starts_with("Stream write error") && files::testing::renamesOnlyOverClosedFiles())
                    EXPECT_EQ(result.err, "Stream write error" + kOpenElsewhere);
                else
                    EXPECT_EQ(result.err, "Cannot open file catalogue.cds" + kOpenElsewhere);
            }
        }
        // Every record reported as added is in the file, each once.
        const std::string listing = run({"list", "catalogue.cds"}).out;
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), records);
        EXPECT_NE(listing.find(std::to_string(records) + "\t"), std::string::npos);
    }
    EXPECT_EQ(records + refusals, 24);
}

#ifndef _WIN32  // POSIX only: /dev/full, other users
TEST_F(CdsTest, AddThatCannotReportSaysTheRecordsAreInTheFile) {
    writeBytes(path("catalogue.cds"), {});
    const Result result =
        run({"add", "catalogue.cds", shown(dataFile("pal8rle.bmp"))}, Options::writingTo("/dev/full"));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err,
              "Stream write error on standard output: No space left on device; the records were added all the same "
              "and are in catalogue.cds.\n");
    EXPECT_EQ(run({"list", "catalogue.cds"}).out,
              "1\t" + dataFile("pal8rle.bmp").string() + "\t8,788 Bytes\t8788\t127x64x8\n");

    // A reader whose output fails fails.
    const Result listing = run({"list", "catalogue.cds"}, Options::writingTo("/dev/full"));
    EXPECT_EQ(listing.status, 1);
    EXPECT_EQ(listing.err, "Stream write error on standard output: No space left on device.\n");
    EXPECT_NE(run({"--help"}).out.find("  3  add only: the records were added and are in FILE"), std::string::npos);
}

// Whether the running process `child` has `count` descriptors open whose targets satisfy `wanted`;
// waits until it has (true) or has ended (false), without reaping it.
template <typename Wanted>
bool waitForDescriptor(pid_t child, Wanted wanted, int count = 1) {
    const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
    for (;;) {
        std::error_code error;
        int found = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (!error && wanted(target.string()) && ++found == count) return true;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == child)
            return false;
    }
}

// A signal ends add only before its save has begun (nothing added, status 1) or once the new file
// is in place (the record added, status 0): never half-way, and never by the signal's own action.
TEST_F(CdsTest, ASignalEndsAddBeforeTheSaveOrAfterIt) {
    // Large enough that the save takes a while and its temporary file can be seen.
    writeCatalogue(path("catalogue.cds"), {{Bytes(std::size_t{24} << 20, 0x5A), "large.bmp", 1}});
    const Bytes before = readBytes(path("catalogue.cds"));
    fs::copy_file(dataFile("pal8rle.bmp"), path("new.bmp"));
    const std::string catalogue = path("catalogue.cds").string();
    int signalledDuringTheSave = 0;
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        for (const bool duringTheSave : {false, true, true}) {
            SCOPED_TRACE(std::string(name) + (duringTheSave ? " during the save" : " after the load began"));
            writeBytes(path("catalogue.cds"), before);
            const pid_t child = start({"add", "catalogue.cds", "new.bmp"}, {});
            // The catalogue is opened after the watcher is in place; the save's file is a new one
            // beside it, unnamed or hidden, the second such beside the one where the new picture
            // waits for the save.
            const bool seen = waitForDescriptor(
                child,
                [&](const std::string& target) {
                    return duringTheSave
                               ? target.starts_with(dir_.string() + "/") && target != catalogue &&
                                     (target.ends_with(" (deleted)") || target.find(".vimbrola-") != std::string::npos)
                               : target == catalogue;
                },
                duringTheSave ? 2 : 1);
            if (seen) ::kill(child, signal);
            const Result result = finish(child, {});
            if (result.status == 0) {
                EXPECT_EQ(result.out, "Added record 2: " + path("new.bmp").string() + "\n");
                EXPECT_EQ(run({"list", "catalogue.cds"}).out.substr(0, 2), "1\t");
                EXPECT_NE(run({"list", "catalogue.cds"}).out.find("\n2\t"), std::string::npos);
            } else {
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.err,
                          "vimbrola-cds: " + std::string(name) + ": nothing was added; catalogue.cds is unchanged.\n");
                EXPECT_EQ(readBytes(path("catalogue.cds")), before);
            }
            if (seen && duringTheSave) {
                EXPECT_EQ(result.status, 0) << result.err;
                ++signalledDuringTheSave;
            }
        }
    }
    EXPECT_GT(signalledDuringTheSave, 0) << "no signal came while a save ran";
}

// A 24-bit BMP file of `width` x `height` pixels, all of one grey.
Bytes greyBmp(std::uint32_t width, std::uint32_t height) {
    // Rows of a BMP file are padded to a multiple of four bytes. A width of 3000 needs 9000 and no
    // padding; a width of 127 needs 381 and gets 384. At 3000 x 2000 the file is 54 + 9000 * 2000
    // = 18,000,054 bytes long.
    const std::uint32_t row = (width * 3 + 3) & ~3u;
    const std::uint32_t size = 54 + row * height;
    Bytes bytes(size, 0x80);
    // Writes `length` bytes of a number with the low byte first, the order of the BMP format;
    // 0x4D42 comes out as the letters "BM".
    const auto put = [&bytes](std::size_t at, std::uint32_t value, int length) {
        for (int i = 0; i < length; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // The vector starts out filled with grey, headers included. Clearing these 54 bytes leaves a
    // zero in every field that is not set below, among them the compression, where 0 means plain
    // rows.
    std::fill(bytes.begin(), bytes.begin() + 54, 0);
    put(0, 0x4D42, 2);
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    return bytes;
}

// Many large pictures cost add the memory of a few: each waits for the save in a temporary file
// beside the catalogue, which is gone afterwards.
TEST_F(CdsTest, AddHoldsAFewPicturesInMemoryHoweverManyItAdds) {
    constexpr int kPictures = 12;
    Bytes picture = greyBmp(2048, 1366);  // 8 MiB each, 96 MiB in all
    std::vector<std::string> arguments = {"add", "catalogue.cds"};
    for (int i = 0; i < kPictures; ++i) {
        picture[54 + i] = static_cast<std::uint8_t>(i);  // each its own, none skipped
        writeBytes(path("picture" + std::to_string(i) + ".bmp"), picture);
        arguments.push_back("picture" + std::to_string(i) + ".bmp");
    }
    writeBytes(path("catalogue.cds"), {});
    Result result = run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)  // the sanitizer keeps freed memory aside for a while
    EXPECT_LT(result.peakKiB, 40 * 1024 + 4 * static_cast<long>(picture.size() / 1024));
#endif
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() != ".bmp") entries.push_back(entry.path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{".stderr", ".stdout", "catalogue.cds"}));

    result = run({"export", "catalogue.cds", "out"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (int i = 0; i < kPictures; ++i) {
        SCOPED_TRACE(i);
        const std::string number = std::to_string(i + 1);
        EXPECT_TRUE(readBytes(path("out/" + std::string(4 - number.size(), '0') + number + ".bmp")) ==
                    writerOutput(readBytes(path("picture" + std::to_string(i) + ".bmp"))));
    }
}

// Another program renames a file over the catalogue, or points the catalogue's link at another one,
// while add reads its picture: add leaves that file as it is and saves the records beside the name,
// in a file that it names.
TEST_F(CdsTest, AddLeavesAnotherFileAtTheNameAndSavesBesideIt) {
    for (const bool throughALink : {false, true}) {
        SCOPED_TRACE(throughALink ? "a link pointed elsewhere" : "a file renamed over the name");
        // Clears what the first pass left behind. Removing catalogue.cds as a link takes away the
        // link and not the file it leads to, and removing a name that does not exist is no error.
        for (const char* name : {"catalogue.cds", "held.cds", "other.cds", "catalogue.unsaved.cds"})
            fs::remove(path(name));
        if (throughALink) {
            writeCatalogue(path("held.cds"), {{{}, "kept.bmp", 1}});
            // The target is relative, so it is looked up in the folder of the link, where held.cds
            // was just written.
            fs::create_symlink("held.cds", path("catalogue.cds"));
        } else {
            writeCatalogue(path("catalogue.cds"), {{{}, "kept.bmp", 1}});
        }
        writeCatalogue(path("other.cds"), {{{}, "other.bmp", 2}});
        const Bytes others = readBytes(path("other.cds"));
        // Large enough that the change comes while the picture is being read.
        writeBytes(path("large.bmp"), greyBmp(3000, 2000));
        const pid_t child = start({"add", "catalogue.cds", "large.bmp"}, {});
        // The picture is opened once the catalogue has been read.
        ASSERT_TRUE(waitForDescriptor(child, [&](const std::string& target) { return target == path("large.bmp"); }));
        if (throughALink) {
            fs::remove(path("catalogue.cds"));
            fs::create_symlink("other.cds", path("catalogue.cds"));
        } else {
            fs::rename(path("other.cds"), path("catalogue.cds"));
        }
        const Result result = finish(child, {});
        // The status is 1 although the records were kept, because they are not in the file that
        // the caller named.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Cannot create file catalogue.cds: another program replaced it; the records are saved beside it, "
                  "in catalogue.unsaved.cds.\n");
        EXPECT_EQ(readBytes(path("catalogue.cds")), others);
        const std::string unsaved = run({"list", "catalogue.unsaved.cds"}).out;
        // The file beside it must be a whole catalogue: the record loaded before the swap first,
        // then the new one. Nothing of other.cds belongs in it.
        EXPECT_EQ(unsaved.rfind("1\tkept.bmp\t", 0), 0u) << unsaved;
        EXPECT_NE(unsaved.find("\n2\t" + path("large.bmp").string() + "\t"), std::string::npos) << unsaved;
    }
}

// Another program cuts the catalogue short or writes into it, ignoring the lock, while add reads its
// picture: nothing of the changed file is copied, the file is left as that program left it, and the
// new record is saved beside it; the record that only the changed file held is said to be left out.
TEST_F(CdsTest, AddLeavesAHeldFileChangedInPlaceAndSavesItsRecordBesideIt) {
    for (const bool cutShort : {true, false}) {
        SCOPED_TRACE(cutShort ? "cut short" : "written in place");
        for (int attempt = 1;; ++attempt) {
            for (const char* name : {"catalogue.cds", "catalogue.unsaved.cds"}) fs::remove(path(name));
            writeCatalogue(path("catalogue.cds"), {{greyBmp(40, 30), "kept.bmp", 1}});
            writeBytes(path("large.bmp"), greyBmp(3000, 2000));
            const pid_t child = start({"add", "catalogue.cds", "large.bmp"}, {});
            const bool seen =
                waitForDescriptor(child, [&](const std::string& target) { return target == path("large.bmp"); });
            if (!seen) {
                // On a busy machine add may read its picture and end before it is seen reading: the
                // change could not come in between, so this run shows nothing. It is run again.
                (void)finish(child, {});
                ASSERT_LT(attempt, 20) << "add was never seen reading its picture";
                continue;
            }
            // Held still while the file changes, so that its save cannot be over before the change.
            ASSERT_EQ(::kill(child, SIGSTOP), 0);
            if (cutShort) {
                fs::resize_file(path("catalogue.cds"), fs::file_size(path("catalogue.cds")) / 2);
            } else {
                std::fstream file(path("catalogue.cds"), std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(100);
                file.write("changed", 7);
            }
            // As the clock would have moved on by the time it wrote.
            fs::last_write_time(path("catalogue.cds"),
                                fs::last_write_time(path("catalogue.cds")) + std::chrono::seconds(2));
            const Bytes changed = readBytes(path("catalogue.cds"));
            ASSERT_EQ(::kill(child, SIGCONT), 0);
            const Result result = finish(child, {});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err,
                      "Cannot create file catalogue.cds: another program changed it while it was open here; the "
                      "records are saved beside it, in catalogue.unsaved.cds, except 1 that was only in the changed "
                      "file.\n");
            EXPECT_EQ(readBytes(path("catalogue.cds")), changed);
            const Result listed = run({"list", "catalogue.unsaved.cds"});
            EXPECT_EQ(listed.status, 0);
            EXPECT_EQ(listed.out.rfind("1\t" + path("large.bmp").string() + "\t", 0), 0u) << listed.out;
            EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1) << listed.out;
            break;
        }
    }
}

TEST_F(CdsTest, AddIntoAFolderThatCannotBeListedSucceedsWithAWarning) {
    // Root is needed to become another user, and root itself would not do for the run, since the
    // permission to list a folder is not enforced against it.
    if (geteuid() != 0) GTEST_SKIP() << "running the tool as another user needs root";
    constexpr uid_t kNobody = 65534;
    // mkdtemp gives the directory to its owner alone, so without this the other user could not
    // even enter it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(path("shared"));
    writeBytes(path("shared/catalogue.cds"), {});
    ASSERT_EQ(chown(path("shared/catalogue.cds").c_str(), kNobody, kNobody), 0);
    fs::copy_file(dataFile("pal8rle.bmp"), path("picture.bmp"));
    // Mode 0333 allows entering the folder and creating or renaming files in it but not reading
    // it. The save can therefore complete, while opening the folder to flush it is refused, which
    // must end in a warning and status 0.
    ASSERT_EQ(chmod(path("shared").c_str(), 0333), 0);

    const Result result = run({"add", "shared/catalogue.cds", "picture.bmp"}, Options::as(kNobody));
    // Gives the folder its usual rights back before the checks, so that it is readable again for
    // whatever follows.
    ASSERT_EQ(chmod(path("shared").c_str(), 0755), 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Added record 1: " + path("picture.bmp").string() + "\n");
    EXPECT_EQ(result.err,
              "vimbrola-cds: warning: the records are in shared/catalogue.cds, but its folder could not be flushed "
              "to disk (Permission denied); a crash in the next moments could bring back the old catalogue.\n");
    EXPECT_EQ(run({"list", "shared/catalogue.cds"}).out.rfind("1\t" + path("picture.bmp").string(), 0), 0u);
}

#endif

// The initial packet with one record whose Name holds `name` as it is (no picture, no size).
Bytes packetWithRawName(const std::string& name) {
    Bytes bytes = catalogue::TClientDataSet::initialPacket();
    // The count of records, raised to the one that is appended below.
    bytes[14] = 1;
    const std::size_t length = name.size() + 1;
    // 0x05 sets the no-value bits of the first and third columns, Image and Size, and leaves the
    // second, Name, with a value. Its length follows in two bytes, low byte first, and counts the
    // closing zero: a name of 8 bytes is stored with the length 9.
    bytes.insert(bytes.end(), {0, 0x05, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    return bytes;
}

// Every line must parse on its own as one JSON object. Whole objects are compared after parsing,
// so neither the order of the keys nor the spacing matters. A column without a value is null, and
// a picture that cannot be decoded has null dimensions and an "error" text while the status stays
// 0.
TEST_F(CdsTest, ListAsJsonIsLossless) {
    const Bytes picture = writerOutput(readBytes(dataFile("rgb24.bmp")));
    writeCatalogue(path("mixed.cds"), {{picture, "tab\there\nnew line", 24630},
                                       {{}, std::nullopt, std::nullopt},
                                       {withTwoPlanes(readBytes(dataFile("rgb24.bmp"))), "\"quoted\" \\ back", -5}});
    Result result = run({"list", "--json", "mixed.cds"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"index": 1, "name": "tab\there\nnew line", "size": 24630,
        "blob_bytes": )" + std::to_string(picture.size()) +
                                              R"(, "width": 127, "height": 64, "bits_per_pixel": 24})"));
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"index": 2, "name": null, "size": null, "blob_bytes": 0,
        "width": null, "height": null, "bits_per_pixel": null})"));
    EXPECT_EQ(lines[2]["name"], "\"quoted\" \\ back");
    EXPECT_EQ(lines[2]["size"], -5);
    EXPECT_EQ(lines[2]["error"], "Bitmap image is not valid");
    EXPECT_TRUE(lines[2]["width"].is_null());

    // A name read from a file that is not UTF-8 comes with its bytes as well.
    writeBytes(path("raw.cds"), packetWithRawName("caf\xE9\x1B[2J"));
    result = run({"list", "--json", "raw.cds"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json raw = nlohmann::json::parse(result.out);
    // The byte E9 alone is not valid UTF-8 and becomes the replacement character, so the name has
    // lost information; name_hex gives the eight original bytes, two digits for each.
    EXPECT_EQ(raw["name"], "caf\xEF\xBF\xBD\x1B[2J");
    EXPECT_EQ(raw["name_hex"], "636166e91b5b324a");
}

// The same name is taken along three ways out: a list line, a JSON line and an error message. Each
// has its own way of showing control characters, and none may print them as they are.
TEST_F(CdsTest, TextFromAFileNeverReachesTheTerminalRaw) {
    // A name that is not UTF-8 and holds an escape sequence: replaced and shown as "?" in the list.
    writeBytes(path("raw.cds"), packetWithRawName("caf\xE9\x1B[2J"));
    Result result = run({"list", "raw.cds"});
    EXPECT_EQ(result.out, "1\tcaf\xEF\xBF\xBD?[2J\t\t0\t-\n");

    // DEL, a C1 control and bidirectional controls: escaped in JSON, "?" in a list line, "\u" in a message.
    struct Case {
        // The raw bytes to be stored as the name, and also given as a picture argument so that
        // they come back in an error message.
        std::string name;
        std::string line;
        std::string json;
        std::string message;
    };
    // Literals are split after some escapes because a hexadecimal escape takes every hex digit
    // that follows: "\x7F" and "b" in one piece would be read as a single number. The last case
    // holds the characters just outside the escaped ranges, such as "~" just below DEL and U+202F
    // just after U+202E, to catch a range that reaches one too far.
    const Case cases[] = {
        {"a\x7F"
         "b\xC2\x9B"
         "c",
         "a?b?c", R"(a\u007fb\u009bc)", R"(a\x7Fb\u009Bc)"},
        {"bidi\xE2\x80\xAE"
         "pmb.exe",
         "bidi?pmb.exe", R"(bidi\u202epmb.exe)", R"(bidi\u202Epmb.exe)"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "????????",
         R"(\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069)", R"(\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069)"},
        // Neighbours of the controls stay as they are.
        {"\xC2\xA0\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~",
         "\xC2\xA0\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~",
         "\xC2\xA0\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~",
         "\xC2\xA0\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeBytes(path("controls.cds"), packetWithRawName(c.name));
        result = run({"list", "controls.cds"});
        EXPECT_EQ(result.out, "1\t" + c.line + "\t\t0\t-\n");
        result = run({"list", "--json", "controls.cds"});
        EXPECT_NE(result.out.find("\"name\":\"" + c.json + "\""), std::string::npos) << result.out;
        // Parsing undoes the escapes, so the name must come back byte for byte: JSON output hides
        // nothing from a program that reads it.
        EXPECT_EQ(nlohmann::json::parse(result.out)["name"], c.name);
        // No picture of this name was made, so add refuses it, and its message starts with the
        // name followed by ": ". The two added to the length take in these two characters.
        result = run({"add", "controls.cds", c.name});
        EXPECT_EQ(result.err.substr(0, c.message.size() + 2), c.message + ": ") << result.err;
    }

    // A column name in a message, made to restyle a terminal and a rich-text box.
    const std::string name =
        "\x1B[2J<h1 style=\"color:red\">Big</h1>\xC2\x9B"
        "1m";
    Bytes packet = catalogue::TClientDataSet::initialPacket();
    // The packet declares a fourth column, the one built below, whose length field is 3 and so not
    // one of the allowed 1, 2 and 4. The reader has to refuse it and quote the column name in its
    // message, which is how the control characters would reach a terminal.
    packet[12] = 4;
    const Bytes column = [&] {
        Bytes bytes = {static_cast<std::uint8_t>(name.size())};
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.insert(bytes.end(), {3, 0, 0x49, 0, 0, 0, 0, 0});
        return bytes;
    }();
    packet.insert(packet.end() - 2, column.begin(), column.end());
    // The column must be counted into the start of the records here as well; one byte is enough
    // while the packet is shorter than 256 bytes.
    packet[22] = static_cast<std::uint8_t>(packet.size());
    writeBytes(path("styled.cds"), packet);
    for (const char* command : {"list", "verify"}) {
        SCOPED_TRACE(command);
        result = run({command, "styled.cds"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "Data packet is malformed: column 4 of 4 ('\\x1B[2J<h1 style=\"color:red\">Big</h1>\\u009B1m') "
                  "has a varying value whose length is 3 bytes (offset 136); it must be 1, 2 or 4.\n");
    }
}

TEST_F(CdsTest, CutShortPicturesAreRefusedByAddAndCostOnlyTheirBytes) {
    const Bytes rgb24 = readBytes(dataFile("rgb24.bmp"));
    // Whole headers and the first 1000 bytes of pixels. The picture can be recognised and
    // measured, but its rows end early, which add must refuse and not store.
    writeBytes(path("cut.bmp"), Bytes(rgb24.begin(), rgb24.begin() + 54 + 1000));
    writeBytes(path("catalogue.cds"), {});
    Result result = run({"add", "catalogue.cds", "cut.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "cut.bmp: The pixel data is cut short (the file ends before the picture does), so the "
              "record would keep a damaged picture.\nNothing was added; catalogue.cds is unchanged.\n");
    EXPECT_EQ(readBytes(path("catalogue.cds")), Bytes());

    // Headers alone, each declaring 8192 x 8192 at 32 bits: 256 MiB of pixels that are not there.
    Bytes header(rgb24.begin(), rgb24.begin() + 54);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Offsets 18 and 22 are the width and height of the BMP header, 28 the bits per pixel and 34
    // the size of the pixel data, where 0 is allowed for uncompressed rows. 8192 * 8192 * 4 bytes
    // are 268,435,456, or 256 MiB, declared by a value of 54 bytes.
    put32(18, 8192);
    put32(22, 8192);
    header[28] = 32;
    put32(34, 0);
#if defined(__SANITIZE_ADDRESS__)
    const int records = 50;  // the sanitizer's heap marks every store it hands out
#else
    // Enough records that memory kept from one to the next would add up, and that the last line of
    // the output shows the whole catalogue was gone through.
    const int records = 2000;
#endif
    writeCatalogue(path("cut.cds"), std::vector<Row>(records, Row{header, "cut.bmp", 54}));
    result = run({"verify", "cut.cds"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              "Record 1: The pixel data is cut short (the file ends before the picture does)");
    EXPECT_TRUE(
        result.err.ends_with(std::to_string(records) + " of " + std::to_string(records) + " records are faulty.\n"));
    // 128 MiB is half of what a single one of these pictures declares, so even one store filled in
    // full goes over the limit. The cost has to follow the bytes that are there, not the size that
    // a header claims.
    EXPECT_LT(result.peakKiB, 128 * 1024) << "the pixel stores were filled";

    // Exported, each would have been written whole, 256 MiB of made-up rows from 54 bytes.
    result = run({"export", "cut.cds", "out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              "Record 1: The pixel data is cut short (the file ends before the picture does)");
    // The last message belongs to the last record, so the export has gone on past every refusal
    // before it.
    EXPECT_TRUE(result.err.ends_with("Record " + std::to_string(records) +
                                     ": The pixel data is cut short (the file ends before the picture does)\n"));
    // The folder itself is made, but no picture file may be left in it.
    EXPECT_TRUE(fs::is_empty(path("out")));
    EXPECT_LT(result.peakKiB, 128 * 1024) << "the pixel stores were filled";
}

// rgb24.bmp with one pixel changed: a picture of the same size that is not the same.
Bytes withOnePixelChanged(Bytes bmp) {
    bmp.at(54 + 1000) ^= 0xFF;
    return bmp;
}

TEST_F(CdsTest, AddOfTheSameFolderTwiceAddsNothingTheSecondTimeAndNamesTheRecords) {
    writeCatalogue(path("catalogue.cds"), {{{}, "no picture", std::nullopt}});
    fs::create_directory(path("holidays"));
    const Bytes rgb24 = readBytes(dataFile("rgb24.bmp"));
    const std::vector<fs::path> pictures = {path("holidays/a.bmp"), path("holidays/b.bmp"), path("holidays/c.bmp")};
    writeBytes(pictures[0], rgb24);
    writeBytes(pictures[1], readBytes(dataFile("pal8rle.bmp")));
    writeBytes(pictures[2], withOnePixelChanged(rgb24));
    const std::vector<std::string> add = {"add", "catalogue.cds", shown(pictures[0]), shown(pictures[1]),
                                          shown(pictures[2])};
    Result result = run(add);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Added record 2: " + shown(pictures[0]) + "\nAdded record 3: " + shown(pictures[1]) +
                              "\nAdded record 4: " + shown(pictures[2]) + "\n");

    const Bytes before = readBytes(path("catalogue.cds"));
    const fs::file_time_type modified = fs::last_write_time(path("catalogue.cds"));
    result = run(add);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Skipped " + shown(pictures[0]) + ": the same picture is in record 2 (" + shown(pictures[0]) +
                              ")\nSkipped " + shown(pictures[1]) + ": the same picture is in record 3 (" +
                              shown(pictures[1]) + ")\nSkipped " + shown(pictures[2]) +
                              ": the same picture is in record 4 (" + shown(pictures[2]) + ")\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readBytes(path("catalogue.cds")), before);
    EXPECT_EQ(fs::last_write_time(path("catalogue.cds")), modified) << "nothing to add, nothing written";
}

TEST_F(CdsTest, AddSkipsWhatItAddedEarlierInTheSameRunAndWhatWouldBeStoredTheSame) {
    // A record without a name holds pal8os2's picture already.
    writeCatalogue(path("catalogue.cds"), {{writerOutput(readBytes(dataFile("pal8os2.bmp"))), std::nullopt, 8986}});
    const Bytes rgb24 = readBytes(dataFile("rgb24.bmp"));
    writeBytes(path("a.bmp"), rgb24);
    // Other bytes in the file, the same ones stored: bytes after the picture, which the writer drops.
    Bytes longer = rgb24;
    longer.insert(longer.end(), {'e', 'x', 't', 'r', 'a'});
    writeBytes(path("a longer.bmp"), longer);
    ASSERT_EQ(writerOutput(longer), writerOutput(rgb24));

    const Result result = run({"add", "catalogue.cds", "a.bmp", "a longer.bmp", shown(dataFile("pal8rle.bmp")), "a.bmp",
                               shown(dataFile("pal8os2.bmp"))});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Added record 2: " + shown(path("a.bmp")) + "\nSkipped " + shown(path("a longer.bmp")) +
                              ": the same picture is in record 2 (" + shown(path("a.bmp")) +
                              ")\nAdded record 3: " + shown(dataFile("pal8rle.bmp")) + "\nSkipped " +
                              shown(path("a.bmp")) + ": the same picture is in record 2 (" + shown(path("a.bmp")) +
                              ")\nSkipped " + shown(dataFile("pal8os2.bmp")) + ": the same picture is in record 1\n");
    EXPECT_EQ(result.err, "");
    const Result listed = run({"list", "catalogue.cds"});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
}

TEST_F(CdsTest, AddWithDuplicatesKeepsThem) {
    writeBytes(path("catalogue.cds"), {});
    writeBytes(path("a.bmp"), readBytes(dataFile("rgb24.bmp")));
    ASSERT_EQ(run({"add", "catalogue.cds", "a.bmp"}).status, 0);
    const Result result = run({"add", "--duplicates", "catalogue.cds", "a.bmp", "a.bmp"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Added record 2: " + shown(path("a.bmp")) + "\nAdded record 3: " + shown(path("a.bmp")) + "\n");
    EXPECT_EQ(run({"duplicates", "catalogue.cds"}).out,
              "1\t" + shown(path("a.bmp")) + "\n2\t" + shown(path("a.bmp")) + "\n3\t" + shown(path("a.bmp")) + "\n");
}

TEST_F(CdsTest, DuplicatesListsEachGroupOfSamePicturesAsAParagraph) {
    const Bytes x(300, 1);
    const Bytes y(200, 2);
    Bytes likeX = x;  // the same size as x, not the same bytes
    likeX.back() = 3;
    struct Case {
        std::string name;
        std::vector<Row> rows;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no records", {}, ""},
        {"no two the same", {{x, "x", 1}, {likeX, "like x", 2}, {y, "y", 3}, {{}, "none", 4}, {{}, "none", 5}}, ""},
        {"one group", {{x, "x", 1}, {y, "y", 2}, {x, "x again", 3}}, "1\tx\n3\tx again\n"},
        {"several groups",
         {{y, "y", 1},
          {x, "x", 2},
          {{}, "none", 3},
          {x, std::nullopt, std::nullopt},
          {likeX, "like\tx", 5},
          {y, "y again", 6},
          {likeX, "like x again", 7},
          {x, "x third", 8}},
         "1\ty\n6\ty again\n\n2\tx\n4\t\n8\tx third\n\n5\tlike?x\n7\tlike x again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCatalogue(path("catalogue.cds"), c.rows);
        const Result result = run({"duplicates", "catalogue.cds"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(result.err, "");
    }
    writeBytes(path("empty.cds"), {});
    EXPECT_EQ(run({"duplicates", "empty.cds"}).out, "");
    const Result missing = run({"duplicates", "missing.cds"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Cannot open file missing.cds: No such file or directory.\n");
}

#ifdef VIMBROLA_HAVE_IMAGING

using imaging_testing::bytesOf;
using imaging_testing::encoded;
using imaging_testing::patternImage;
using imaging_testing::pngHeaderOnly;
using imaging_testing::withExifOrientation;

// A length as the Size column shows it in the C locale: "9,878 Bytes".
std::string sizeText(std::uintmax_t length) {
    std::string digits = std::to_string(length);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits + " Bytes";
}

TEST_F(CdsTest, AddTakesTheCommonImageFormatsAsQtDecodesThem) {
    struct Case {
        std::string name;
        Bytes content;
        int width, height, bitsPerPixel;
    };
    const QImage opaque = patternImage(7, 5, false);
    const QImage translucent = patternImage(7, 5, true);
    std::vector<Case> cases = {
        {"opaque.png", encoded(opaque, "png"), 7, 5, 24},
        {"translucent.png", encoded(translucent, "png"), 7, 5, 32},
        // Turned a quarter clockwise by its EXIF orientation (6): 5 wide, 7 high.
        {"turned.JPG", withExifOrientation(encoded(opaque, "jpeg"), 6), 5, 7, 24},
        {"upside-down.jpeg", withExifOrientation(encoded(opaque, "jpeg"), 3), 7, 5, 24},
        {"photo.webp", encoded(opaque, "webp"), 7, 5, 24},
        {"translucent.webp", encoded(translucent, "webp"), 7, 5, 32},
        {"palette.gif", {}, 7, 5, 24},
        {"translucent.tiff", encoded(translucent, "tiff"), 7, 5, 32},
        {"scan.tif", encoded(opaque, "tiff"), 7, 5, 24},
    };
    writeBytes(path("catalogue.cds"), {});
    // Qt writes no GIF files: ImageMagick makes this one, with a colour table.
    writeBytes(path("for-gif.png"), cases[0].content);
    ASSERT_EQ(
        std::system(("convert '" + path("for-gif.png").string() + "' '" + path("palette.gif").string() + "'").c_str()),
        0);
    // The lossless ones of the opaque pattern store the same bitmap: all are kept.
    std::vector<std::string> arguments = {"add", "--duplicates", "catalogue.cds"};
    std::string expectedList;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case& c = cases[i];
        if (c.content.empty())
            c.content = readBytes(path(c.name));
        else
            writeBytes(path(c.name), c.content);
        arguments.push_back(c.name);
        const std::uintmax_t length = c.content.size();
        const std::size_t stored = 54 + static_cast<std::size_t>(c.height) *
                                            ((static_cast<std::size_t>(c.width) * c.bitsPerPixel / 8 + 3) / 4 * 4);
        expectedList += std::to_string(i + 1) + "\t" + path(c.name).string() + "\t" + sizeText(length) + "\t" +
                        std::to_string(stored) + "\t" + std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                        std::to_string(c.bitsPerPixel) + "\n";
    }
    Result result = run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    result = run({"list", "catalogue.cds"});
    EXPECT_EQ(result.out, expectedList);

    result = run({"export", "catalogue.cds", "out"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string number = std::to_string(i + 1);
        const picture::Bitmap stored =
            picture::decodeBitmap(readBytes(path("out/" + std::string(4 - number.size(), '0') + number + ".bmp")));
        QImageReader reader(QString::fromStdString(path(c.name).string()));
        reader.setAutoTransform(true);
        const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(stored.width(), expected.width());
        ASSERT_EQ(stored.height(), expected.height());
        ASSERT_EQ(stored.bitsPerPixel(), c.bitsPerPixel);
        for (int y = 0; y < stored.height(); ++y) {
            for (int x = 0; x < stored.width(); ++x) {
                const std::uint8_t* pixel = stored.row(y) + x * c.bitsPerPixel / 8;
                const QRgb want = expected.pixel(x, y);
                const std::uint32_t alpha = c.bitsPerPixel == 32 ? pixel[3] : 255;
                ASSERT_EQ((alpha << 24) | (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0],
                          want)
                    << "at " << x << ", " << y;
            }
        }
    }
}

TEST_F(CdsTest, AddRefusesImagesThatNothingReadsAndHugeOnesBeforeTheirPixels) {
    writeBytes(path("catalogue.cds"), {});
    struct Case {
        std::string name;
        Bytes content;
        std::string error;  // the start of the tool's message
    };
    const std::vector<Case> cases = {
        // Qt reads vector drawings, but a record keeps a bitmap of no size of its own.
        {"drawing.svg", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"),
         "drawing.svg: Unknown picture file extension (.svg)"},
        {"notes.txt", bytesOf("hello"), "notes.txt: Unknown picture file extension (.txt)"},
        {"cut.png", Bytes(8, 0x89), "cut.png: Image is not valid"},
        // 20000 x 20000 at 32 bits: 1.6 GB of pixels, refused from the header alone.
        {"huge.png", pngHeaderOnly(20000, 20000), "huge.png: Bitmap image is too large"},
        {"wide.png", pngHeaderOnly(0x7FFFFFFF, 1), "wide.png: Image is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), c.content);
        const Result result = run({"add", "catalogue.cds", c.name});
        EXPECT_EQ(result.status, 1);
        // libpng itself writes a line about a header it refuses; the tool's own message follows.
        EXPECT_TRUE(result.err.starts_with(c.error) || result.err.find("\n" + c.error) != std::string::npos)
            << result.err;
        EXPECT_TRUE(result.err.ends_with("\nNothing was added; catalogue.cds is unchanged.\n")) << result.err;
        EXPECT_LT(result.peakKiB, 128 * 1024) << "pixels were decoded";
    }
    EXPECT_EQ(readBytes(path("catalogue.cds")), Bytes());
}

#endif

}  // namespace
