/*
 * Runs one command line of the catalogue tool and returns its exit status. runCatalogueTool checks
 * the operands against a table of commands and calls one handler, which builds its own
 * CatalogueTable and reads records through that table's field objects. list, verify and export
 * scan the file record by record; duplicates and add load it first, because they compare records
 * with one another. A fault in one record or picture is reported where it is found and the work
 * goes on, while an exception that leaves a handler ends the command. After success the output is
 * flushed and checked, so that lost output does not pass for success.
 */
#include "Commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "CatalogueTable.h"
#include "Duplicates.h"
#include "NewRecord.h"
#include "TerminalText.h"
#include "base/ErrorText.h"
#include "base/Exception.h"
#include "base/TerminationSignals.h"
#include "base/Utf8Path.h"
#include "base/Version.h"
#include "catalogue/CatalogueScan.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/ValueSpill.h"
#include "files/FileSystem.h"
#ifdef VIMBROLA_HAVE_IMAGING
#include "imaging/ImageFile.h"
#endif
#include "picture/Bitmap.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"
#include "picture/Picture.h"
#include "picture/PictureBlob.h"

namespace tools {
namespace {

using base::messageOf;
using base::withFullStop;

#ifdef VIMBROLA_HAVE_IMAGING
// What add takes, in its help.
#define VIMBROLA_ADD_FORMATS \
    "A picture file is\n\
      a BMP file, kept as it is, or an image of a format that Qt's image\n\
      readers read (PNG, JPEG, GIF, WebP, TIFF and the others that the\n\
      installed plugins give, by the file's extension), stored as a 24-bit\n\
      bitmap, or 32 bits when it has an alpha channel, turned upright as its\n\
      EXIF orientation says. Each picture waits for the save in a temporary\n\
      file beside FILE (unnamed where the file system allows), so that memory\n\
      holds a few pictures at a time however many are added; the disk needs\n\
      room for the new pictures twice until add ends. "
#else
// The lines are spliced inside an ordinary literal, so the spaces that start each of them belong
// to the help text and only `\n` breaks a line. It has to stay a literal, since kUsage joins it
// with the raw strings on both sides.
#define VIMBROLA_ADD_FORMATS \
    "This build reads BMP\n\
      files only. Each picture waits for the save in a temporary file beside\n\
      FILE, so that memory holds a few pictures at a time however many are\n\
      added; the disk needs room for the new pictures twice until add\n\
      ends. "
#endif

// The raw text is shown just as it is typed here, indentation included. It closes and reopens
// around VIMBROLA_ADD_FORMATS, and the adjacent literals become one string. The exit statuses at
// its end describe what the handlers below return, so the two have to change together.
constexpr const char* kUsage = R"(vimbrola-cds: list, check, export and add the pictures of a catalogue, and
find duplicates.

Vimbrola keeps its pictures in one catalogue file, "Immagini.cds": beside the
program for a portable copy, in $XDG_DATA_HOME/vimbrola/
(~/.local/share/vimbrola/) for an installed one. This tool works on such a file
(of any name) with the same table and picture code as the window, so it reports
what the window would show and writes what the window would write.

Usage:
  vimbrola-cds list FILE
      One line per record, its fields separated by tabs: the record number (from
      1), the picture's file path, its size as the window shows it, the number
      of bytes stored for the picture, and the picture as
      WIDTHxHEIGHTxBITS-PER-PIXEL ("-" when the record has none, or the reason
      why it cannot be shown). Control characters in a path (bidirectional
      controls such as U+202E included) are shown as "?", bytes that are not
      UTF-8 as U+FFFD. Only the pictures' headers are read.
        vimbrola-cds list Immagini.cds

  vimbrola-cds list --json FILE
      The same as one JSON object per line, losslessly: "index", "name" (null
      without a value; a name that is not UTF-8 also comes as "name_hex", its
      bytes in hexadecimal), "size" (null without a value), "blob_bytes", and
      "width", "height", "bits_per_pixel" (null without a picture), or "error"
      with the reason why the picture cannot be shown. Every control character
      in a string (C0, DEL, C1 and the bidirectional controls) is written as a
      \u escape.
        vimbrola-cds list --json Immagini.cds

  vimbrola-cds verify FILE
      Reads the catalogue record by record and checks every picture as the
      decoder of the picture view and the grid would, holding one picture at a
      time. Says on standard error what is wrong with each faulty record (a
      picture whose pixel data is cut short counts as faulty); exits 0 only when
      all is sound.
        vimbrola-cds verify Immagini.cds

  vimbrola-cds export FILE DIR
      Writes the picture of every record as DIR/NNNN.bmp, NNNN being the record
      number (0001, 0002, ...), exactly as "Salva su disco" would write it.
      Records without a picture are skipped, a faulty one (a picture whose pixel
      data is cut short included) is reported, nothing is written for it and the
      others are still written; the exit status is then 1. One picture is held
      at a time. DIR is created when missing; files of the same names in it are
      replaced.
        vimbrola-cds export Immagini.cds pictures

  vimbrola-cds add [--duplicates] FILE PICTURE...
      Adds one record per picture file after the last record: the picture, the
      file's full path and its size, as "Carica da disco" and Post would, then
      saves the catalogue once, safely (a failed save leaves the old file
      whole). A picture that would be stored with the very bytes of a picture
      already in FILE, or of one added before it in the same run, is skipped,
      and a line on standard output says which record holds it:
        Skipped PATH: the same picture is in record NUMBER (NAME)
      (the name left out when that record has none); --duplicates adds it all
      the same. Only pictures of the same size are read to compare them, a
      few pieces of each first and the whole only where those match, so a
      catalogue whose pictures all differ in size is not read for it. When
      every picture is skipped, FILE is not written at all. The records added
      are reported as "Added record NUMBER: PATH", one line per PICTURE in the
      order given. If any picture cannot be read, nothing is added, FILE is
      left as it was, and every faulty picture is named. )" VIMBROLA_ADD_FORMATS R"(Icons, metafiles and
      BMP files without pixels are refused: the window would keep no picture
      for them; so are BMP files whose pixel data is cut short. SIGTERM, SIGINT
      or SIGHUP before the save has begun ends add at once with status 1,
      nothing added; once the save has begun, it is finished and add ends as
      usual. Should another program put a different file at FILE's name
      meanwhile (a rename over it, a link pointed elsewhere), that file is left
      as it is and the records are saved beside it, in a new file named in the
      message (FILE.unsaved.cds, its ".cds" dropped first): status 1. So are
      the new records when another program has written into FILE in place
      meanwhile; nothing of it is copied then, and the message says how many
      of its records were left out.
        vimbrola-cds add Immagini.cds holidays/*.bmp

  vimbrola-cds duplicates FILE
      Lists the records whose pictures are the same, byte for byte: one group
      per paragraph, a line per record with its number and its picture's file
      path separated by a tab (the path shown as list shows it), a blank line
      between groups. The records of a group come in their order, the groups
      in the order of their first records. Records without a picture belong to
      none; nothing is written when no two pictures are the same. Only
      pictures whose size another picture shares are read, a few pieces of
      each first and the whole only where those match.
        vimbrola-cds duplicates Immagini.cds

  vimbrola-cds --help
      Shows this text (without any arguments it is shown as a command-line
      error).

  vimbrola-cds --version
      Shows the version.

FILE must exist. An empty file (0 bytes) is an empty catalogue: "touch new.cds"
makes one. While Vimbrola has a catalogue open, add refuses it at once ("the
catalogue is open in another program"), as a second add does while one is
running: close the window first. list, verify, export and duplicates never
wait and always see a whole catalogue.

Exit status:
  0  done, and (for verify) every picture is sound; also when add skipped
     pictures already in FILE, or duplicates found any; add may still warn on
     standard error that the catalogue's folder could not be flushed to disk
     (the records are in FILE all the same)
  1  an error, and add added nothing: the catalogue cannot be read or saved, or
     a picture is faulty or cannot be read or written; the messages, as the
     window's error box shows them followed by the system's reason where there
     is one, are on standard error
  2  the command line is wrong: unknown command, or missing or extra arguments
  3  add only: the records were added and are in FILE, but the report of them
     could not be written to standard output; do not add them again
)";

// Returns the status as well, so that a caller can leave with `return usageError(...)`. The
// problem may quote a word of the command line, hence the escaping.
int usageError(std::ostream& err, const std::string& problem) {
    err << "vimbrola-cds: " << escapedControls(problem) << "\nTry 'vimbrola-cds --help'.\n";
    return kUsageError;
}

// Messages may carry text from a file (a column's name, a picture's path): never raw to the terminal.
void reportError(std::ostream& err, const std::string& message) {
    // The line break is added after the escaping, or it would be escaped too.
    err << escapedControls(withFullStop(message)) << '\n';
}

// An error's message as the window shows it, followed by the system's reason where there is one.
std::string describe(const std::exception& error) {
    // The cast gives null for an exception of another family, such as one from the standard
    // library, which carries no separate reason; its message then stands alone, without a dangling
    // colon.
    const auto* ours = dynamic_cast<const base::Exception*>(&error);
    if (ours == nullptr || ours->reason().empty()) return messageOf(error);
    return messageOf(error) + ": " + ours->reason();
}

// Empty when everything sent to `out` got out; otherwise why it did not.
std::string outputFailure(std::ostream& out) {
    // Cleared first, because a flush that succeeds need not touch errno and an old value would
    // pass for the reason. The stream's failure state stays set, so a write that failed earlier is
    // found here too; errno may then still be 0, which is when the fixed text is used.
    errno = 0;
    out.flush();
    if (out) return {};
    return errno != 0 ? std::generic_category().message(errno) : "the output was refused";
}

std::string recordLabel(int recordNumber) { return "Record " + std::to_string(recordNumber); }

// A name as one field of a tab-separated line.
std::string printable(const std::string& text) {
    // A tab or line break let through from a name would look like the border of a field or of a
    // record to whatever reads the lines.
    return terminalText(text, [](std::string_view) { return std::string("?"); });
}

// The picture of a record as the picture view decodes it.
picture::Bitmap viewedPicture(std::span<const std::uint8_t> blob) {
    return picture::decodeBitmap(picture::skipGraphicHeader(blob));
}

// Enough of a picture for its headers (file header, bitmap header, masks, 256 colours) many times over.
constexpr std::uint64_t kPictureHeaderBytes = std::uint64_t{64} << 10;

std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // char may be signed: without the cast a byte such as 0xE9 would be negative and index
        // before the table. With it, 0xE9 gives 14 and 9, so "e9".
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// The scan gets a limit of 64 KiB a picture, so the Image field holds only the start of a larger
// one, and the full length has to come from record.valueSize. A picture that cannot be shown is
// part of the listing, not a failure: the status is success all the same.
int listCommand(const std::string& file, bool json, std::ostream& out, files::FileSystem& fileSystem) {
    CatalogueTable table(fileSystem);
    catalogue::scanCatalogue(
        table.ClientDataSet1, file, kPictureHeaderBytes,
        [&](const catalogue::ScannedRecord& record) {
            const std::span<const std::uint8_t> start = table.ClientDataSet1Image.bytes();
            const std::uint64_t blobBytes = record.valueSize(table.ClientDataSet1Image);
            // At most one of these two is filled: the shape when the headers can be read, the
            // problem when the reader throws. Both stay empty for a record without picture bytes,
            // and both forms of output tell the three cases apart by that.
            std::optional<picture::BitmapShape> shape;
            std::string problem;
            if (blobBytes > 0) {
                // Caught inside the callback, so that a bad picture costs its own line its
                // dimensions but does not end the scan.
                try {
                    shape = picture::readBitmapShape(picture::skipGraphicHeader(start, blobBytes));
                } catch (const std::exception& error) {
                    problem = messageOf(error);
                }
            }
            if (!json) {
                // A picture 62 wide and 15 high with 24 bits per pixel comes out as "62x15x24".
                // The reader's message passes through printable, since it shares the tab-separated
                // line with the other fields.
                const std::string picture = shape ? std::to_string(shape->width) + "x" + std::to_string(shape->height) +
                                                        "x" + std::to_string(shape->bitsPerPixel)
                                            : problem.empty() ? "-"
                                                              : printable(problem);
                out << record.number() << '\t' << printable(table.ClientDataSet1Name.displayText()) << '\t'
                    << table.ClientDataSet1Size.displayText() << '\t' << blobBytes << '\t' << picture << '\n';
                // Leaves only the callback; the scan goes on with the next record.
                return;
            }
            // The ordered type writes the keys in the order in which they are assigned below; the
            // plain json type would sort them by name.
            nlohmann::ordered_json entry;
            entry["index"] = record.number();
            if (table.ClientDataSet1Name.isNull()) {
                entry["name"] = nullptr;
            } else {
                const std::string name = table.ClientDataSet1Name.asString();
                // dump() throws on a string that is not valid UTF-8, so the repaired name goes in
                // here. The repair loses the original bytes, which is why name_hex is added in
                // just that case.
                entry["name"] = base::validUtf8(name);
                if (!base::isValidUtf8(name)) entry["name_hex"] = hexOf(name);
            }
            const std::optional<std::int64_t> size = table.ClientDataSet1Size.value();
            // Both arms are wrapped because the conditional operator needs one common type, which
            // a number and nullptr do not have.
            entry["size"] = size ? nlohmann::ordered_json(*size) : nlohmann::ordered_json(nullptr);
            entry["blob_bytes"] = blobBytes;
            entry["width"] = shape ? nlohmann::ordered_json(shape->width) : nlohmann::ordered_json(nullptr);
            entry["height"] = shape ? nlohmann::ordered_json(shape->height) : nlohmann::ordered_json(nullptr);
            entry["bits_per_pixel"] =
                shape ? nlohmann::ordered_json(shape->bitsPerPixel) : nlohmann::ordered_json(nullptr);
            if (!problem.empty()) entry["error"] = base::validUtf8(problem);
            // dump() without an indent gives a single line and by itself escapes only the controls
            // below U+0020. Escaping the others afterwards, on the finished text, keeps it valid
            // JSON, since outside its strings that text holds plain ASCII punctuation, digits and
            // words.
            out << jsonWithControlsEscaped(entry.dump()) << '\n';
        },
        fileSystem);
    return kSuccess;
}

// Counts faulty records, not faults: each record adds at most one to the count, even where both
// the picture view and the grid would have trouble with it.
int verifyCommand(const std::string& file, std::ostream& out, std::ostream& err, files::FileSystem& fileSystem) {
    CatalogueTable table(fileSystem);
    int faulty = 0;
    int records = 0;
    // The decoder's verdict needs a picture's headers alone; the rest of every picture is read all the
    // same, in small pieces, so that a fault of the disk anywhere is found in constant memory.
    catalogue::scanCatalogue(
        table.ClientDataSet1, file, kPictureHeaderBytes,
        [&](const catalogue::ScannedRecord& record) {
            // Counted before the test for an empty picture, so the totals below include records
            // without one, which are sound.
            ++records;
            const std::span<const std::uint8_t> start = table.ClientDataSet1Image.bytes();
            const std::uint64_t blobBytes = record.valueSize(table.ClientDataSet1Image);
            if (blobBytes == 0) return;
            const std::string label = recordLabel(record.number());
            const std::span<const std::uint8_t> shown = picture::skipGraphicHeader(start, blobBytes);
            // Both pointers lie in the same buffer, so their difference is what the skip took: 8
            // bytes or none. A blob of 1000 bytes with a graphic header leaves 992. The reader
            // needs this full length, not that of the piece in memory, to tell a picture that is
            // cut short from one that merely was not read to its end.
            const std::uint64_t shownBytes = blobBytes - static_cast<std::uint64_t>(shown.data() - start.data());
            // The cut-short case is thrown into this same try, so that it shares the message, the
            // count and the early return with a picture that the reader refuses.
            try {
                // The view shows the missing rows of a cut-short picture black; the picture is damaged all the same.
                if (picture::readBitmapShape(shown, shownBytes).pixelDataCutShort)
                    throw base::Exception(kPixelDataCutShort);
            } catch (const std::exception& error) {
                reportError(err, label + ": " + describe(error));
                ++faulty;
                // Without this return the grid check below could count the same record a second
                // time.
                return;
            }
            // The grid's thumbnail reads the blob from its first byte, also when the view skips a header.
            if (shown.data() != start.data()) {
                try {
                    // The shape is dropped: only whether the reader throws matters here.
                    picture::readBitmapShape(start, blobBytes);
                } catch (const std::exception& error) {
                    reportError(err, label + ": " + messageOf(error) +
                                         " in the grid: the picture starts with a graphic header, which only the "
                                         "picture view skips");
                    ++faulty;
                }
            }
        },
        fileSystem, catalogue::PassedOver::Read);
    // The summary joins the single faults on `err`, so `out` stays empty unless all is sound. With
    // 2 bad records in 10 it reads "2 of 10 records are faulty."
    if (faulty > 0) {
        err << faulty << " of " << records << (records == 1 ? " record is" : " records are") << " faulty.\n";
        return kFailure;
    }
    out << records << (records == 1 ? " record" : " records") << ", no fault found\n";
    return kSuccess;
}

int exportCommand(const std::string& file, const std::string& directory, std::ostream& out, std::ostream& err,
                  files::FileSystem& fileSystem) {
    // Comes before the catalogue is opened, so a directory that cannot be made ends the command
    // before a picture is read. The other way round, a directory made here stays when the
    // catalogue then turns out to be unreadable.
    if (const std::error_code error = files::createDirectories(fileSystem, directory))
        throw base::EFCreateError("Cannot create directory " + directory + " (" + error.message() + ")");

    // Record by record, as verify reads them: one picture in memory at a time.
    CatalogueTable table(fileSystem);
    bool failed = false;
    // The limit is the largest possible one, because the pixels are needed this time. The Image
    // field therefore holds the whole blob, and the calls below need no separate length.
    catalogue::scanCatalogue(
        table.ClientDataSet1, file, UINT64_MAX,
        [&](const catalogue::ScannedRecord& record) {
            const std::string label = recordLabel(record.number());
            try {
                const std::span<const std::uint8_t> blob = table.ClientDataSet1Image.bytes();
                // A cut-short picture would be written out whole, its missing rows made up: a fault, as
                // verify says, found from the headers before any pixel store is made.
                if (!blob.empty() && picture::readBitmapShape(picture::skipGraphicHeader(blob)).pixelDataCutShort)
                    throw base::Exception(kPixelDataCutShort);
                // Starts as the empty bitmap, so that a record without bytes and a blob that
                // decodes to no pixels meet in the same test below. Both are reported as skipped
                // and leave the status alone.
                picture::Bitmap bitmap;
                if (!blob.empty()) bitmap = viewedPicture(blob);
                if (bitmap.empty()) {
                    out << label << " has no picture: skipped\n";
                    return;
                }
                char name[32];
                // The width is a minimum: record 7 becomes 0007.bmp and record 12345 becomes
                // 12345.bmp. 32 characters hold any int with its suffix. The name comes from the
                // number alone, never from the path stored in the record.
                std::snprintf(name, sizeof name, "%04d.bmp", record.number());
                const std::string path = base::utf8Of((base::pathFromUtf8(directory) / name).make_preferred());
                // Saved first and reported after, so that a path on `out` stands for a file that
                // was written; when saving throws, the handler below names the record instead.
                picture::savePictureFile(picture::Picture(bitmap), path, fileSystem);
                out << path << '\n';
            } catch (const std::exception& error) {
                // Taken per record, so the following pictures are still written; the flag only
                // turns the final status into a failure.
                reportError(err, label + ": " + describe(error));
                failed = true;
            }
        },
        fileSystem);
    return failed ? kFailure : kSuccess;
}

// Loads the table instead of scanning it, since finding equal pictures means going back to earlier
// records.
int duplicatesCommand(const std::string& file, std::ostream& out, files::FileSystem& fileSystem) {
    CatalogueTable table(fileSystem);
    table.load(file);
    // The blank line is written before every group except the first, so the output neither starts
    // nor ends with one, and is empty when there are no groups.
    bool first = true;
    for (const std::vector<int>& group : duplicateGroups(table)) {
        if (!first) out << '\n';
        first = false;
        for (const int number : group) {
            // Record numbers count from 1 and rows from 0, so record 1 is read at row 0. The scope
            // lasts for one pass of the loop, and the name has to be read while it is alive.
            const catalogue::TClientDataSet::ReadRowScope reading(table.ClientDataSet1, number - 1);
            out << number << '\t' << printable(table.ClientDataSet1Name.displayText()) << '\n';
        }
    }
    return kSuccess;
}

// Both names go through printable: one comes from the command line's file, the other out of the
// catalogue. For a match in record 3 the line ends "is in record 3 (NAME)", or just after the 3
// when that record has no name.
std::string skippedLine(const std::string& name, const SamePicture& same) {
    std::string line = "Skipped " + printable(name) + ": the same picture is in record " + std::to_string(same.number);
    if (!same.name.empty()) line += " (" + printable(same.name) + ")";
    return line;
}

// SIGTERM, SIGINT and SIGHUP during add: before the save has begun they end it at once, nothing
// added (status 1); once it has begun, the save is finished and add ends as a completed one, so that
// a signal never leaves the user guessing whether the records went in.
class SignalsAroundTheSave {
public:
    // The watcher is built last, once the file name, the mutex and the flag that its callback uses
    // exist, since a signal may arrive as soon as it is there.
    explicit SignalsAroundTheSave(std::string file)
        : file_(std::move(file)),
          watcher_([this](int signal) { endUnlessSaving(signal); }, base::TerminationSignals::Repeat::Ignored) {}

    // From here on a signal waits for the end of the save.
    void saveBegins() {
        // The mutex settles a race with a signal. If this call gets it first, the callback finds
        // the flag set and returns. If the callback gets it first, it ends the process while still
        // holding it, so this call never returns and the save never starts.
        const std::lock_guard guard(mutex_);
        saving_ = true;
    }

private:
    void endUnlessSaving(int signal) {
        const std::lock_guard guard(mutex_);
        // The signal is dropped here, not kept for later: add runs to its end and returns its
        // usual status.
        if (saving_) return;
        // Nothing has been written: ending here, on the watcher's thread, loses nothing; the kernel
        // lets the catalogue's lock go.
        const std::string message = std::string("vimbrola-cds: ") + base::TerminationSignals::nameOf(signal) +
                                    ": nothing was added; " + file_ + " is unchanged.";
        // Written to the C stream and flushed by hand, because _Exit runs no destructors or exit
        // handlers and need not flush anything. Those are left out on purpose: the main thread may
        // still be at work on the objects they would take down.
        std::fputs((escapedControls(message) + "\n").c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(kFailure);
    }

    const std::string file_;
    std::mutex mutex_;
    bool saving_ = false;
    base::TerminationSignals watcher_;  // last, so that it is gone before what it uses
};

// A record to be added, its picture already in the temporary file.
struct PendingRecord {
    // What ValueSpill::write returned for the picture; it is handed back to table.append together
    // with the same spill.
    catalogue::ValueSpill::Place place;
    std::string name;
    std::int32_t size = 0;
};

// Goes through the pictures first and touches the table only when all of them have been read:
// accepted ones wait in the spill, then they are appended, saved once and reported. A picture that
// fails therefore needs nothing undone.
int addCommand(const std::string& file, std::span<const std::string> pictures, bool keepDuplicates, std::ostream& out,
               std::ostream& err, files::FileSystem& fileSystem) {
    // Comes before the load, so that signals are already handled while the catalogue is read and
    // locked.
    SignalsAroundTheSave endRequests(file);
#ifdef VIMBROLA_HAVE_IMAGING
    // Each picture that fails is named with its own message; the decoders' complaints add nothing.
    imaging::keepQtWarningsQuiet();
#endif
    CatalogueTable table(fileSystem);
    table.loadForChange(file);
    // The number that the first new record will get: 13 when the catalogue holds 12. It is fixed
    // here because the numbers are reported and noted before anything is appended.
    const int firstNumber = table.ClientDataSet1.recordCount() + 1;
    DuplicatePictures duplicates(table);
    // The pictures wait in a temporary file beside the catalogue, so that memory holds one at a time
    // however many are added; it is made for the first picture that goes in.
    std::optional<catalogue::ValueSpill> spill;
    std::vector<PendingRecord> records;
    // One line per picture, in the order given: the record it went into, or the one that has it.
    std::vector<std::string> report;
    bool failed = false;
    for (const std::string& pictureName : pictures) {
        std::optional<NewRecord> record;
        try {
            record = readPictureFile(pictureName, fileSystem);
        } catch (const std::exception& error) {
            // The loop goes on after a failure, so that one run names every faulty picture and not
            // just the first.
            reportError(err, pictureName + ": " + describe(error));
            failed = true;
            continue;
        }
        // Finds a match among the records of the catalogue and among those noted earlier in this
        // loop. With --duplicates it is not asked at all, and the empty result lets each picture
        // through.
        const std::optional<SamePicture> same = keepDuplicates ? std::nullopt : duplicates.find(record->image.bytes());
        if (same) {
            report.push_back(skippedLine(record->name, *same));
            continue;
        }
        // Once one picture has failed nothing is added: the others are only checked.
        if (failed) continue;
        if (!spill) spill.emplace(file, fileSystem);
        // From here on the place stands for the picture; its bytes in memory go when this pass of
        // the loop ends.
        const catalogue::ValueSpill::Place place = spill->write(record->image.bytes());
        // Uses the count before this record is pushed, and skipped pictures take no number. With
        // 12 records in the file, a new picture, a duplicate and another new one give 13, a
        // skipped line, and 14.
        const int number = firstNumber + static_cast<int>(records.size());
        report.push_back("Added record " + std::to_string(number) + ": " + printable(record->name));
        // Makes this picture known to later calls of find. The callback can read the bytes back
        // from the spill when a comparison needs them, so they need not stay in memory. It holds a
        // reference to `spill`, so it must not be called once that is gone. The call has to come
        // before the next line, which moves the name out.
        duplicates.note(record->image.bytes(), number, record->name, [&spill, place] { return spill->read(place); });
        records.push_back({place, std::move(record->name), record->size});
    }
    // Returns before the report is written, so that no line claims a record was added or skipped
    // in a run that changed nothing.
    if (failed) {
        err << "Nothing was added; " << file << " is unchanged.\n";
        return kFailure;
    }
    if (!records.empty()) {
        // Keeps the order of the loop above, which makes the numbers already put into the report
        // come true.
        for (const PendingRecord& record : records) table.append(*spill, record.place, record.name, record.size);
        // Once saved, every message says that the records are in the file, lest a script add them twice.
        endRequests.saveBegins();
        // A save that fails throws and leaves through the caller's handler. A returned error means
        // that the file has been replaced and only flushing its directory failed, so this is a
        // warning and the status can still be success.
        if (const std::error_code flushError = table.save(file)) {
            err << "vimbrola-cds: warning: the records are in " << file
                << ", but its folder could not be flushed to disk (" << flushError.message()
                << "); a crash in the next moments could bring back the old catalogue.\n";
        }
    }
    // Held back until the save is over, so that an "Added record" line is never printed for a
    // record that did not reach the file.
    for (const std::string& line : report) out << line << '\n';
    // With nothing added, a failed report is a plain failure, found by the caller.
    if (records.empty()) return kSuccess;
    // Checked here and not left to the caller, whose check would turn the status into a plain
    // failure; a script that takes that for "nothing added" would add the same records again.
    if (const std::string reason = outputFailure(out); !reason.empty()) {
        reportError(err, std::string(base::kStreamWriteError) + " on standard output: " + reason +
                             "; the records were added all the same and are in " + file);
        return kAddedButUnreported;
    }
    return kSuccess;
}

}  // namespace

// Problems with the command line are answered before the catalogue is touched. The handlers may
// throw: what they let out becomes a message on `err` and a failure status here.
int runCatalogueTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                     files::FileSystem& fileSystem) {
    // The same text as for --help, but as an error: on `err` and with the status of a wrong
    // command line. The test also guards the access to the first argument below.
    if (arguments.empty()) {
        err << kUsage;
        return kUsageError;
    }
    const std::string& command = arguments[0];
    const std::span<const std::string> operands = std::span(arguments).subspan(1);
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kSuccess;
    }
    if (command == "--version") {
        out << "vimbrola-cds " << base::kVersion << '\n';
        return kSuccess;
    }
    // How many operands a command takes, and the words for the messages about them. The size of
    // `required` is the exact count, or the least count when `repeated` is set.
    struct Shape {
        const char* name;
        std::vector<std::string_view> required;  // the operands' names, the last one repeated when `repeated`
        bool repeated;
        const char* operands;
    };
    // An entry here also needs its own branch in the dispatch below, whose last `else` runs
    // addCommand for whatever the other branches do not name.
    static const Shape kCommands[] = {
        {"list", {"FILE"}, false, "[--json] FILE"},
        {"verify", {"FILE"}, false, "FILE"},
        {"export", {"FILE", "DIR"}, false, "FILE DIR"},
        {"add", {"FILE", "PICTURE"}, true, "[--duplicates] FILE PICTURE..."},
        {"duplicates", {"FILE"}, false, "FILE"},
    };
    const Shape* shape = nullptr;
    for (const Shape& candidate : kCommands) {
        if (command == candidate.name) shape = &candidate;
    }
    if (shape == nullptr) return usageError(err, "unknown command '" + command + "'");
    // The one option of list and of add comes first; any other word that starts like an option there
    // is none.
    bool option = false;
    std::span<const std::string> given = operands;
    // Stays null for commands without an option, whose first word is then an operand even when it
    // starts with dashes.
    const char* optionName = command == "list" ? "--json" : command == "add" ? "--duplicates" : nullptr;
    // Only the first word is looked at. In "add FILE --x.bmp" the last word is a picture's name,
    // and a catalogue whose own name starts with two dashes can be given to list as "./--name".
    if (optionName != nullptr && !given.empty() && given[0].starts_with("--")) {
        if (given[0] != optionName) return usageError(err, "unknown option '" + given[0] + "'");
        option = true;
        given = given.subspan(1);
    }
    const std::string usage = command + " takes " + shape->operands;
    // The count of given operands is also the index of the first missing one: "add Immagini.cds"
    // gives one, so required[1], PICTURE, is named. The access stays in range because this test
    // has just passed.
    if (given.size() < shape->required.size())
        return usageError(err, usage + "; " + std::string(shape->required[given.size()]) + " is missing");
    // The first operand beyond the required ones is named: in "export FILE DIR more" that is
    // given[2], "more". For a repeated last operand there is no upper limit.
    if (given.size() > shape->required.size() && !shape->repeated)
        return usageError(err, usage + "; unexpected argument '" + given[shape->required.size()] + "'");

    int status = kFailure;
    try {
        if (command == "list") {
            status = listCommand(given[0], option, out, fileSystem);
        } else if (command == "verify") {
            status = verifyCommand(given[0], out, err, fileSystem);
        } else if (command == "export") {
            status = exportCommand(given[0], given[1], out, err, fileSystem);
        } else if (command == "duplicates") {
            status = duplicatesCommand(given[0], out, fileSystem);
        } else {
            // The operand check has made sure of at least two words, so the list of pictures is
            // not empty.
            status = addCommand(given[0], given.subspan(1), option, out, err, fileSystem);
        }
    } catch (const std::exception& error) {
        // Reached when the command as a whole cannot go on, for instance because the catalogue
        // cannot be read or saved.
        reportError(err, describe(error));
        return kFailure;
    }
    // A status other than success stays as it is, add's status for a lost report among them. This
    // check also covers an add that skipped every picture, as that returns before its own check.
    if (status == kSuccess) {
        if (const std::string reason = outputFailure(out); !reason.empty()) {
            reportError(err, std::string(base::kStreamWriteError) + " on standard output: " + reason);
            return kFailure;
        }
    }
    return status;
}

}  // namespace tools
