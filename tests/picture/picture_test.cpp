/*
 * Checks picture files from name to disk: the kind taken from the extension, the checks on icon
 * and metafile bytes, loading through a file system, and writing or saving. Tests on bytes in
 * memory go through Picture::fromFileBytes, while the fixture tests first put real files into a
 * folder of their own and load them. Expected failures are turned into text by errorOf and
 * compared whole, so the exception's class and its wording are both pinned. Bitmaps are compared
 * with what the decoder and the writer give for the same bytes. The FIFO and ownership tests are
 * built on POSIX systems only.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "FileTesting.h"
#include "TestSupport.h"
#include "base/Exception.h"
#include "files/FileSystem.h"
#include "picture/BitmapDecoder.h"
#include "picture/BitmapWriter.h"
#include "picture/Picture.h"

namespace {

using namespace picture_test;
using picture::Picture;
using picture::PictureKind;
namespace fs = std::filesystem;

// Gives the outcome of an action as text, "Class: message" for a base::Exception. An exception of
// another type is not caught here and fails the test by itself.
template <class Action>
std::string errorOf(Action action) {
    try {
        action();
    } catch (const base::Exception& error) {
        return std::string(error.className()) + ": " + error.what();
    }
    // Reached when nothing was thrown, so an error that fails to appear shows up as a plain text
    // mismatch.
    return "no error";
}

// A slash, a backslash or a colon after the last dot leaves no extension: "drive.x:file" gives "",
// not "x:file". The letters keep their case, and a name that starts with its only dot, such as
// ".hidden", counts as all extension.
TEST(PictureKinds, ExtensionIsTheTextAfterTheLastDot) {
    struct Case {
        const char* fileName;
        const char* extension;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"PIC.BMP", "BMP"},         {"/home/me/x.png", "png"},  {"archive.tar.gz", "gz"},
        {"noextension", ""},        {"file.", ""},              {".hidden", "hidden"},
        {"C:\\dir.d\\file", ""},    {"drive.x:file", ""},       {"/home/me/dir.d/file", ""},
        {"/home/me/dir.d/file.Ico", "Ico"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(picture::fileNameExtension(c.fileName), c.extension) << c.fileName;
}

// The whole extension has to match, so "a.bmpx" is unknown although it begins with "bmp". The
// message repeats the extension with its case as given, and a name without one shows as "(.)",
// even where a folder is called "pictures.bmp".
TEST(PictureKinds, KindByExtensionWithoutRegardToCase) {
    EXPECT_EQ(picture::pictureKindOfFile("PIC.BMP"), PictureKind::Bitmap);
    EXPECT_EQ(picture::pictureKindOfFile("a.bmp"), PictureKind::Bitmap);
    EXPECT_EQ(picture::pictureKindOfFile("a.iCo"), PictureKind::Icon);
    EXPECT_EQ(picture::pictureKindOfFile("a.WMF"), PictureKind::Metafile);
    EXPECT_EQ(picture::pictureKindOfFile("a.emf"), PictureKind::Metafile);
    struct Case {
        const char* fileName;
        const char* message;
    };
    const std::vector<Case> unknown = {
        {"x.png", "EInvalidGraphic: Unknown picture file extension (.png)"},
        {"X.PNG", "EInvalidGraphic: Unknown picture file extension (.PNG)"},
        {"noextension", "EInvalidGraphic: Unknown picture file extension (.)"},
        {"/pictures.bmp/photo", "EInvalidGraphic: Unknown picture file extension (.)"},
        {"a.bmpx", "EInvalidGraphic: Unknown picture file extension (.bmpx)"},
    };
    for (const auto& c : unknown) EXPECT_EQ(errorOf([&] { picture::pictureKindOfFile(c.fileName); }), c.message);
}

// Builds the smallest icon file: a 6-byte header (0, type 1, count 1) and one 16-byte entry, so
// the image starts at 6 + 16 = 22. The image's header says height 2 for an icon of one row,
// because it counts the pixel row and the mask row together; each takes 4 bytes, hence the 8
// zeros. The invalid cases of the next test change bytes by their position in this layout.
Bytes iconFile() {
    const Bytes image = BmpBytes().info(1, 2, 32).zeros(8);  // an icon image: info header, pixels, mask
    // clang-format off
    return BmpBytes().u16(0).u16(1).u16(1).u8({1, 1, 0, 0}).u16(1).u16(32).u32(static_cast<std::uint32_t>(image.size()))
        .u32(22).append(image);
    // clang-format on
}

TEST(PictureKinds, IconsAreCheckedAndKeptAsTheirBytes) {
    const Bytes icon = iconFile();
    const Picture picture = Picture::fromFileBytes(PictureKind::Icon, icon);
    EXPECT_EQ(picture.kind(), PictureKind::Icon);
    EXPECT_EQ(Bytes(picture.bytes().begin(), picture.bytes().end()), icon);
    EXPECT_EQ(picture.fileBytes(), icon);
    EXPECT_TRUE(picture.bitmap().empty());

    // Copies the valid icon and alters a single byte, so that each case built with it differs from
    // an accepted file in one place only.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes bytes = icon;
        bytes[at] = value;
        return bytes;
    };
    // Positions 0, 2 and 4 hold the low bytes of the reserved word, the type and the count; 14 and
    // 18 those of the entry's image size and offset. A count of 2 makes the directory 6 + 2 * 16 =
    // 38 bytes long, past the image's start at 22. A size of 200 would end the image at 222,
    // beyond the file, and an offset of 10 lies before the directory's end at 22.
    const std::vector<std::pair<const char*, Bytes>> invalid = {
        {"empty", {}},
        {"directory cut short", Bytes(icon.begin(), icon.begin() + 5)},
        {"reserved not 0", changed(0, 1)},
        {"a cursor", changed(2, 2)},
        {"no images", changed(4, 0)},
        {"entries beyond the data", changed(4, 2)},
        {"image beyond the data", changed(14, 200)},
        {"image of no bytes", BmpBytes().u16(0).u16(1).u16(1).zeros(8).u32(0).u32(22)},
        {"image inside the directory", changed(18, 10)},
        {"a bitmap", readFile(dataPath("bmpsuite/good/pal1.bmp"))},
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(errorOf([&] { Picture::fromFileBytes(PictureKind::Icon, c.second); }),
                  "EInvalidGraphic: Icon image is not valid")
            << c.first;
    }
}

// The enhanced metafile carries its signature at byte 40, after two 4-byte fields and 32 zeros. A
// standard one has an 18-byte header followed by a 6-byte closing record, and a placeable one puts
// 22 bytes in front of that header. Only the first of the three may report itself as enhanced.
TEST(PictureKinds, MetafilesAreCheckedBySignature) {
    const Bytes emf = BmpBytes().u32(1).u32(108).zeros(32).u32(0x464D4520).zeros(64);
    const Bytes standardWmf = BmpBytes().u16(1).u16(9).u16(0x0300).zeros(12).u8({3, 0, 0, 0, 0, 0});
    const Bytes placeableWmf = BmpBytes().u32(0x9AC6CDD7).zeros(18).append(standardWmf);
    struct Case {
        const char* name;
        Bytes bytes;
        bool enhanced;
    };
    for (const auto& c : {Case{"EMF", emf, true}, Case{"standard WMF", standardWmf, false},
                          Case{"placeable WMF", placeableWmf, false}}) {
        const Picture picture = Picture::fromFileBytes(PictureKind::Metafile, c.bytes);
        EXPECT_EQ(picture.kind(), PictureKind::Metafile) << c.name;
        EXPECT_EQ(picture.enhancedMetafile(), c.enhanced) << c.name;
        EXPECT_EQ(picture.fileBytes(), c.bytes) << c.name;
    }
    // Byte 4 is the low byte of the version word, so 0x0300 becomes 0x0302.
    Bytes badVersion = standardWmf;
    badVersion[4] = 0x02;
    // The cuts fall just short of what is needed: 42 bytes hold two of the signature's four, and
    // 17 are one less than the standard header. The placeable key is followed by 40 zeros, enough
    // room for a header, so it is the header's content that is refused and not the length.
    const std::vector<std::pair<const char*, Bytes>> invalid = {
        {"empty", {}},
        {"EMF without signature", BmpBytes().u32(1).u32(108).zeros(32).u32(0x464D4521).zeros(64)},
        {"EMF cut before the signature", Bytes(emf.begin(), emf.begin() + 42)},
        {"placeable key without a header", BmpBytes().u32(0x9AC6CDD7).zeros(40)},
        {"WMF of another version", badVersion},
        {"WMF header cut short", Bytes(standardWmf.begin(), standardWmf.begin() + 17)},
        {"a bitmap", readFile(dataPath("bmpsuite/good/pal1.bmp"))},
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(errorOf([&] { Picture::fromFileBytes(PictureKind::Metafile, c.second); }),
                  "EInvalidGraphic: Metafile is not valid")
            << c.first;
    }
}

// Gives each test an empty folder, removed with its contents afterwards.
class PictureFiles : public ::testing::Test {
protected:
    // Thread and clock value go into the name to keep test runs that go on at the same time out of
    // each other's folders.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("picture_test_" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "_" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    // Replaces a file of the same name, so a test can call it again to restore the contents. The
    // stream is a temporary and is closed at the end of its statement, which means the bytes are
    // in the file before the path is returned.
    std::string write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

private:
    fs::path folder_;
};

TEST_F(PictureFiles, LoadsEachKind) {
    const Bytes bmp = readFile(dataPath("bmpsuite/good/rgb24.bmp"));
    const Picture bitmap = picture::loadPictureFile(write("PIC.BMP", bmp));
    EXPECT_EQ(bitmap.kind(), PictureKind::Bitmap);
    EXPECT_EQ(argbPixels(bitmap.bitmap()), argbPixels(picture::decodeBitmap(bmp)));

    EXPECT_EQ(picture::loadPictureFile(write("a.ico", iconFile())).kind(), PictureKind::Icon);
    // A bitmap file of no bytes loads as the empty bitmap, whereas icon and metafile bytes that
    // are empty are refused.
    EXPECT_TRUE(picture::loadPictureFile(write("empty.bmp", {})).bitmap().empty());
}

TEST_F(PictureFiles, LoadFailures) {
    const std::string missing = path("missing.bmp");
    EXPECT_EQ(errorOf([&] { picture::loadPictureFile(missing); }), "EFOpenError: Cannot open file " + missing);
    fs::create_directory(path("folder.bmp"));
    EXPECT_EQ(errorOf([&] { picture::loadPictureFile(path("folder.bmp")); }),
              "EFOpenError: Cannot open file " + path("folder.bmp"));
    // The extension is looked at before the file.
    EXPECT_EQ(errorOf([&] { picture::loadPictureFile(path("missing.png")); }),
              "EInvalidGraphic: Unknown picture file extension (.png)");
    // These 14 bytes are as long as a bitmap file header, so the wrong signature is what gets
    // reported. The 3-byte file below starts with the right letters and fails as a read error
    // instead.
    EXPECT_EQ(errorOf([&] {
                  picture::loadPictureFile(write("photo.bmp", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0}));
              }),
              "EInvalidGraphic: Bitmap image is not valid");
    EXPECT_EQ(errorOf([&] {
                  picture::loadPictureFile(write("short.bmp", {'B', 'M', 0}));
              }),
              "EReadError: Stream read error");
    EXPECT_EQ(
        errorOf([&] { picture::loadPictureFile(write("bitmap.ico", readFile(dataPath("bmpsuite/good/pal1.bmp")))); }),
        "EInvalidGraphic: Icon image is not valid");
}

// A run-length bitmap and an icon come back as their own bytes. The version 5 bitmap does not: it
// is expected as the bitmap writer puts it.
TEST(PictureKinds, WritesEachKindInItsOwnFormat) {
    const Bytes rle = readFile(dataPath("bmpsuite/good/pal8rle.bmp"));
    const Bytes v5 = readFile(dataPath("bmpsuite/good/pal8v5.bmp"));
    struct Case {
        const char* name;
        Picture picture;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"run-length bitmap", Picture::fromFileBytes(PictureKind::Bitmap, rle), rle},
        {"v5 bitmap", Picture::fromFileBytes(PictureKind::Bitmap, v5), picture::writeBitmap(picture::decodeBitmap(v5))},
        {"icon", Picture::fromFileBytes(PictureKind::Icon, iconFile()), iconFile()},
        {"empty bitmap", Picture(), {}},
    };
    for (const auto& c : cases) {
        Bytes written;
        // The sink may be called with several pieces, so they are appended in the order they come.
        picture::writePictureFile(c.picture, [&](std::span<const std::uint8_t> bytes) {
            written.insert(written.end(), bytes.begin(), bytes.end());
        });
        EXPECT_EQ(written, c.expected) << c.name;
    }
}

// A file is read only as far as the picture goes: what lies beyond the pixel data is never read,
// a run-length file is read whole (its bitmap keeps it), and nothing beyond the limit is accepted.
TEST_F(PictureFiles, ReadsNoMoreThanThePictureNeeds) {
    const Bytes bmp = readFile(dataPath("bmpsuite/good/rgb24.bmp"));
    int reads = 0;
    // 64 MiB of trailing bytes, sparse: reading them would take many reads and show in the count.
    const std::string padded = write("padded.bmp", bmp);
    fs::resize_file(padded, bmp.size() + (std::uint64_t{64} << 20));
    const Picture picture = picture::loadPictureFile(padded, files::FileSystem::standard(), [&] { ++reads; });
    EXPECT_EQ(argbPixels(picture.bitmap()), argbPixels(picture::decodeBitmap(bmp)));
    EXPECT_LE(reads, 4);

    // A huge sparse file declaring a picture beyond the pixel store is refused before its pixels.
    Bytes huge = BmpBytes().fileHeader().info(40000, 40000, 24).bytes();
    // The declared rows take 40000 * 3 = 120000 bytes, 4.8 billion in all. The file is stretched
    // to 5 GiB, more than that, so the refusal can't come from the file being too short.
    const std::string hugeName = write("huge.bmp", huge);
    fs::resize_file(hugeName, std::uint64_t{5} << 30);
    reads = 0;
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the message's beginning; the rest of the text is left open.
    EXPECT_EQ(errorOf([&] {
                  picture::loadPictureFile(hugeName, files::FileSystem::standard(), [&] { ++reads; });
              }).rfind("EInvalidGraphic: Bitmap image is too large: 40000 x 40000", 0),
              0u);
    EXPECT_LE(reads, 2);

    // A run-length file with a stream far beyond the limit, and an icon as long, are refused.
    Bytes rle = readFile(dataPath("bmpsuite/good/pal8rle.bmp"));
    const std::string longRle = write("long-rle.bmp", rle);
    // One byte over the limit is enough to be refused.
    fs::resize_file(longRle, picture::kMaxPictureFileBytes + 1);
    const std::string longIcon = write("long.ico", iconFile());
    fs::resize_file(longIcon, picture::kMaxPictureFileBytes + 1);
    const std::string tooLarge = "EInvalidGraphic: The picture file is too large: more than " +
                                 std::to_string(picture::kMaxPictureFileBytes) + " bytes";
    EXPECT_EQ(errorOf([&] { picture::loadPictureFile(longRle); }), tooLarge);
    EXPECT_EQ(errorOf([&] { picture::loadPictureFile(longIcon); }), tooLarge);

    // The run-length file as it is comes back byte for byte.
    const Picture rlePicture = picture::loadPictureFile(write("rle.bmp", rle));
    EXPECT_EQ(rlePicture.fileBytes(), rle);
}

// The file is altered from inside the load, through the callback. This needs a first call that
// comes after the loader has noted the file's state and before its last look at it.
TEST_F(PictureFiles, AFileThatChangesWhileReadIsRefused) {
    const Bytes bmp = readFile(dataPath("bmpsuite/good/rgb24.bmp"));
    const std::string name = write("changing.bmp", bmp);
    // The last change leaves size and contents alone and moves only the modification time, by 5
    // seconds so that it shows even where file times are kept coarsely.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"grows", [&] { std::ofstream(name, std::ios::binary | std::ios::app) << "more"; }},
        {"is cut short", [&] { fs::resize_file(name, 100); }},
        {"is rewritten", [&] { fs::last_write_time(name, fs::last_write_time(name) + std::chrono::seconds(5)); }},
    };
    for (const auto& change : changes) {
        // Undoes the previous change, which may have lengthened the file or cut it to 100 bytes.
        write("changing.bmp", bmp);
        bool changed = false;
        EXPECT_EQ(errorOf([&] {
                      picture::loadPictureFile(name, files::FileSystem::standard(), [&] {
                          // The exchange returns the old flag, so the change is made at the first
                          // call only and later calls do nothing.
                          if (!std::exchange(changed, true)) change.second();
                      });
                  }),
                  "EReadError: Stream read error: " + name + " changed while it was read")
            << change.first;
    }
}

#ifndef _WIN32  // POSIX only: FIFOs
// Opening a FIFO to read normally waits for a writer, and there is none here: a loader that opened
// it like a file would hang rather than fail.
TEST_F(PictureFiles, OnlyRegularFilesAreRead) {
    const std::string fifo = path("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { picture::loadPictureFile(fifo); }), "EFOpenError: Cannot open file " + fifo);
}

// A picture saved over another user's file keeps its owner and group as the catalogue's save does.
TEST(PictureSaves, OwnerAndGroupAreKeptWhereTheSaverMaySetThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users and becoming them needs root";
    namespace testing = files::testing;
    const testing::TemporaryDirectory directory;
    // Lets savers other than root create files in the directory.
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
    const std::string path = directory / "picture.bmp";
    const Picture picture(picture::decodeBitmap(readFile(dataPath("bmpsuite/good/rgb24.bmp"))));
    Bytes saved;
    picture::writePictureFile(
        picture, [&](std::span<const std::uint8_t> bytes) { saved.insert(saved.end(), bytes.begin(), bytes.end()); });
    for (const testing::OwnershipCase& c : testing::ownershipCases()) {
        SCOPED_TRACE(c.what);
        // Starts each case from a new file, so that no owner or permissions stay over from the
        // case before.
        fs::remove(path);
        testing::writeFile(path, testing::patternBytes(100, 1));
        ASSERT_EQ(::chown(path.c_str(), c.before.owner, c.before.group), 0);
        // Set after the owner, because chown may clear the set-user-ID and set-group-ID bits.
        ASSERT_EQ(::chmod(path.c_str(), c.permissions), 0);
        const auto saveAndReport = [&] {
            return testing::outcomeWithReasonOf(
                [&] { picture::savePictureFile(picture, path, files::FileSystem::standard()); });
        };
        // Root's own save runs directly; any other saver's goes through runAs with that user,
        // group and group list.
        EXPECT_EQ(c.saver == 0 ? saveAndReport() : testing::runAs(c.saver, c.saverGroup, c.saverGroups, saveAndReport),
                  "ok");
        EXPECT_EQ(testing::readFile(path), saved);
        EXPECT_EQ(testing::ownershipOf(path), c.after);
        EXPECT_EQ(testing::permissionsOf(path), c.permissions);
    }
    // The picture is the directory's only entry at the end, so the saves left no temporary file
    // behind.
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"picture.bmp"});
}
#endif

}  // namespace
