// Who may change a catalogue, and what a save leaves of the file's owner, group and permissions,
// tried as the users that share a catalogue would: each saving user is a real one, in a child.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "CatalogueFileTesting.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/DataPacketSink.h"
#include "files/FileSystem.h"

namespace catalogue {
namespace {

using files::testing::Ownership;
using files::testing::ownershipOf;
using testing::Bytes;
using testing::CatalogueTable;
using testing::outcomeOf;
using testing::outcomeWithReasonOf;
using testing::patternBytes;
using testing::permissionsOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

void addRecord(CatalogueTable& catalogue, int number) {
    catalogue.table.append();
    catalogue.name.setAsString("/pictures/" + std::to_string(number) + ".bmp");
    catalogue.size.setAsInteger(number);
    catalogue.table.post();
}

class CatalogueLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users and becoming them needs root";
    }

    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    const Bytes oldContent = patternBytes(300, 1);
    const Bytes newContent = patternBytes(5000, 2);
};

// An empty catalogue, loaded by a writer that holds it.
class HeldCatalogueTest : public ::testing::Test {
protected:
    HeldCatalogueTest() {
        writeFile(path, {});
        lock = loadCatalogueForChange(catalogue.table, path);
    }

    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    CatalogueTable catalogue;
    CatalogueLock lock;
};

TEST_F(HeldCatalogueTest, TheLockIsHeldFromTheLoadAcrossEverySaveUntilReleased) {
    ASSERT_TRUE(lock.held());

    // Another writer tries all the time, as a second window or vimbrola-cds add would: the lock must
    // never lapse, not even for the moment in which a save puts its new file in place.
    std::atomic<bool> saving{true};
    std::atomic<int> attempts{0};
    std::atomic<int> lockedByTheOther{0};
    std::thread otherWriter([&] {
        while (saving) {
            try {
                (void)lockCatalogue(path, files::FileSystem::standard());
                ++lockedByTheOther;
            } catch (const base::EFOpenError&) {
            }
            ++attempts;
        }
    });
    const std::string refused = "EFCreateError: Cannot create file " + path + " (" + kOpenInAnotherProgram + ")";
    std::vector<std::string> othersSaves;
    for (int save = 1; save <= 10; ++save) {
        addRecord(catalogue, save);
        EXPECT_FALSE(saveCatalogue(catalogue.table, lock));
        othersSaves.push_back(outcomeWithReasonOf([&] {
            CatalogueTable other;
            (void)saveCatalogue(other.table, path);
        }));
    }
    saving = false;
    otherWriter.join();

    EXPECT_GT(attempts, 0);
    EXPECT_EQ(lockedByTheOther, 0);
    EXPECT_EQ(othersSaves, std::vector<std::string>(10, refused));
    EXPECT_EQ(readFile(path), catalogue.table.dataPacket());
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});

    lock.release();
    EXPECT_EQ(outcomeOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); }), "ok");
    EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }),
              "EFCreateError: Cannot create file " + path + " (the catalogue is not locked for changing)");
}

TEST_F(HeldCatalogueTest, AFileReplacedBehindTheLockIsLockedInTurn) {
    // A program that ignores the lock copies another catalogue over the name.
    writeFile(directory / "copy", patternBytes(10, 3));
    std::filesystem::rename(directory / "copy", path);
    addRecord(catalogue, 1);
    EXPECT_FALSE(saveCatalogue(catalogue.table, lock));
    EXPECT_EQ(readFile(path), catalogue.table.dataPacket());
    EXPECT_NE(outcomeOf([&] { (void)lockCatalogue(path, files::FileSystem::standard()); }), "ok");
}

TEST_F(CatalogueLockTest, OwnerAndGroupAreKeptWhereTheSaverMaySetThem) {
    using testing::kDaemon;
    using testing::kNobody;
    using testing::kNogroup;
    using testing::kUsersGroup;
    struct Case {
        const char* what;
        Ownership before;
        unsigned permissions;
        uid_t saver;  // 0: root, in this process
        gid_t saverGroup;
        std::vector<gid_t> saverGroups;
        Ownership after;
    };
    // clang-format off
    const Case cases[] = {
        // The group is kept; only root could keep the owner.
        {"a member of the file's group", {kDaemon, kUsersGroup}, 0664, kNobody, kNogroup, {kUsersGroup},
         {kNobody, kUsersGroup}},
        // The owner, also a member, can save after the other member's save, and gets the file back.
        {"then its owner", {kNobody, kUsersGroup}, 0664, kDaemon, kDaemon, {kUsersGroup}, {kDaemon, kUsersGroup}},
        {"root", {kDaemon, kUsersGroup}, 0640, 0, 0, {}, {kDaemon, kUsersGroup}},
        {"a member who may write only through the group", {kDaemon, kUsersGroup}, 0020, kNobody, kNogroup,
         {kUsersGroup}, {kNobody, kUsersGroup}},
        {"its owner, who may write but not read it", {kNobody, kNogroup}, 0200, kNobody, kNogroup, {},
         {kNobody, kNogroup}},
        // Neither can be kept: the file becomes the saver's, as any file that the saver makes.
        {"a user outside the group, writing as any other", {kDaemon, kUsersGroup}, 0666, kNobody, kNogroup, {},
         {kNobody, kNogroup}},
    };
    // clang-format on
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        writeFile(path, oldContent);
        ASSERT_EQ(::chown(path.c_str(), c.before.owner, c.before.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.permissions), 0);

        const auto saveAndReport = [&] {
            return outcomeWithReasonOf([&] {
                (void)writeCatalogueFile(path, files::FileSystem::standard(),
                                         [&](DataPacketSink& sink) { sink.write(newContent); });
            });
        };
        const std::string outcome =
            c.saver == 0 ? saveAndReport() : testing::runAs(c.saver, c.saverGroup, c.saverGroups, saveAndReport);

        EXPECT_EQ(outcome, "ok");
        EXPECT_EQ(readFile(path), newContent);
        EXPECT_EQ(ownershipOf(path), c.after);
        EXPECT_EQ(permissionsOf(path), c.permissions);
        EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
    }
}

// A folder that its users may write in but not list: the folder cannot be opened to flush it, which
// does not undo a save that has replaced the file.
TEST_F(CatalogueLockTest, ASaveIntoAFolderThatCannotBeListedSucceeds) {
    writeFile(path, {});
    ASSERT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNogroup), 0);
    ASSERT_EQ(::chmod(directory.path().c_str(), 0333), 0);
    const std::string outcome = testing::runAsNobody([&] {
        CatalogueTable catalogue;
        CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
        std::string flushErrors;
        for (int save = 1; save <= 2; ++save) {
            addRecord(catalogue, save);
            flushErrors += saveCatalogue(catalogue.table, lock).message() + "; ";
        }
        return flushErrors + (readFile(path) == catalogue.table.dataPacket() ? "saved" : "not saved");
    });
    EXPECT_EQ(outcome, "Permission denied; Permission denied; saved");
    ::chmod(directory.path().c_str(), 0700);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
}

}  // namespace
}  // namespace catalogue
