// Who may change a catalogue, and what a save leaves of the file's owner, group, permissions and
// access control list,
// tried as the users that share a catalogue would: each saving user is a real one, in a child.

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The catalogue opened through a symbolic link, as a user may keep one.
class LinkedCatalogueTest : public ::testing::Test {
protected:
    LinkedCatalogueTest() {
        writeFile(directory / "held.cds", {});
        std::filesystem::create_symlink("held.cds", path);
        lock = loadCatalogueForChange(catalogue.table, path);
    }

    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    CatalogueTable catalogue;
    CatalogueLock lock;
};

const std::string kReplacedByAnotherProgram = "another program replaced it; the records are saved beside it, in ";

// A program that ignores the lock renames another file over the name (a backup restored, rsync, an
// editor saving by rename), or takes the name away: the save touches nothing at the name, keeps the
// records in the table and saves them beside it, to the same file at every further refused save.
TEST_F(HeldCatalogueTest, AFileRenamedOverTheNameStaysAndTheRecordsAreSavedBesideIt) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "the name removed" : "another file renamed over the name");
        const std::string unsaved = directory / "Immagini.unsaved.cds";
        if (!removed) {
            writeFile(directory / "copy", patternBytes(10, 3));
            std::filesystem::rename(directory / "copy", path);
        } else {
            std::filesystem::remove(path);
        }
        const Bytes atTheName = readFile(path);
        const std::string refused =
            "EFCreateError: Cannot create file " + path + " (" + kReplacedByAnotherProgram + unsaved + ")";
        for (int save = 1; save <= 2; ++save) {
            addRecord(catalogue, save);
            EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }), refused);
            EXPECT_EQ(readFile(path), atTheName);
            EXPECT_EQ(std::filesystem::exists(path), !removed);
            EXPECT_EQ(readFile(unsaved), catalogue.table.dataPacket());
        }
        const std::vector<std::string> entries = removed
                                                     ? std::vector<std::string>{"Immagini.unsaved.cds"}
                                                     : std::vector<std::string>{"Immagini.cds", "Immagini.unsaved.cds"};
        EXPECT_EQ(directory.entries(), entries);
        // Still this writer's, so that no other adds to it meanwhile.
        EXPECT_NE(outcomeOf([&] { (void)lockCatalogue(unsaved, files::FileSystem::standard()); }), "ok");
    }
}

// A link re-pointed to another catalogue: that one is left as it is, the link too.
TEST_F(LinkedCatalogueTest, ALinkPointedElsewhereLeavesTheOtherCatalogueAsItIs) {
    const Bytes otherCatalogue = patternBytes(1000, 4);
    writeFile(directory / "other.cds", otherCatalogue);
    // A file of the user's that has the first unsaved name already is not touched either.
    writeFile(directory / "Immagini.unsaved.cds", patternBytes(5, 5));
    std::filesystem::remove(path);
    std::filesystem::create_symlink("other.cds", path);
    addRecord(catalogue, 1);
    EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }),
              "EFCreateError: Cannot create file " + path + " (" + kReplacedByAnotherProgram +
                  (directory / "Immagini.unsaved-2.cds") + ")");
    EXPECT_EQ(readFile(directory / "other.cds"), otherCatalogue);
    EXPECT_EQ(std::filesystem::read_symlink(path), "other.cds");
    EXPECT_EQ(readFile(directory / "Immagini.unsaved.cds"), patternBytes(5, 5));
    EXPECT_EQ(readFile(directory / "Immagini.unsaved-2.cds"), catalogue.table.dataPacket());
    EXPECT_EQ(readFile(directory / "held.cds"), Bytes{});
}

// While the link leads to the held file, a save replaces that file and keeps the link.
TEST_F(LinkedCatalogueTest, ASaveThroughTheLinkReplacesTheFileItLeadsTo) {
    addRecord(catalogue, 1);
    EXPECT_FALSE(saveCatalogue(catalogue.table, lock));
    EXPECT_EQ(std::filesystem::read_symlink(path), "held.cds");
    EXPECT_EQ(readFile(directory / "held.cds"), catalogue.table.dataPacket());
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"Immagini.cds", "held.cds"}));
}

// A name of 240 bytes, beyond which the temporary file's longer name would not fit: saved, and the
// temporary names of its saves stay within the system's limit.
TEST(LongNameTest, ACatalogueWithA240ByteNameIsSaved) {
    TemporaryDirectory directory;
    const std::string path = directory / (std::string(236, 'n') + ".cds");
    writeFile(path, {});
    CatalogueTable catalogue;
    CatalogueLock lock = loadCatalogueForChange(catalogue.table, path);
    for (int save = 1; save <= 2; ++save) {
        addRecord(catalogue, save);
        EXPECT_EQ(outcomeWithReasonOf([&] { (void)saveCatalogue(catalogue.table, lock); }), "ok");
    }
    EXPECT_EQ(readFile(path), catalogue.table.dataPacket());
    EXPECT_EQ(directory.entries().size(), 1u);
}

TEST_F(CatalogueLockTest, OwnerAndGroupAreKeptWhereTheSaverMaySetThem) {
    using Case = files::testing::OwnershipCase;
    const std::vector<Case>& cases = files::testing::ownershipCases();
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

// A file shared with a second user through its access control list, with a user attribute on it: a
// save by that user keeps both, so the user keeps access, and the owning group gains none (the group
// bits that a listing shows are the list's mask, not the group's own).
TEST_F(CatalogueLockTest, TheAccessControlListAndUserAttributesAreKept) {
    writeFile(path, {});
    const char* const shared = "user::rw-\nuser:nobody:rw-\ngroup::r--\nmask::rw-\nother::---\n";
    const acl_t acl = ::acl_from_text(shared);
    ASSERT_NE(acl, nullptr);
    const int aclSet = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    ::acl_free(acl);
    const int attributeSet = ::setxattr(path.c_str(), "user.vimbrola.test", "kept", 4, 0);
    if (aclSet != 0 || attributeSet != 0) GTEST_SKIP() << "the file system keeps no ACLs or user attributes";
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);

    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        const std::string outcome = testing::runAsNobody([&] {
            return outcomeWithReasonOf([&] {
                CatalogueTable table;
                CatalogueLock lock = loadCatalogueForChange(table.table, path);
                addRecord(table, save);
                (void)saveCatalogue(table.table, lock);
            });
        });
        EXPECT_EQ(outcome, "ok");
        const acl_t kept = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
        char* text = ::acl_to_text(kept, nullptr);
        EXPECT_STREQ(text, shared);
        ::acl_free(text);
        ::acl_free(kept);
        char value[16] = {};
        EXPECT_EQ(::getxattr(path.c_str(), "user.vimbrola.test", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
}

// In a folder with the sticky bit, as /tmp, only a file's owner (or the folder's) may rename over
// it: another user who may write the file is refused before anything is written.
TEST_F(CatalogueLockTest, InAStickyFolderAnotherUsersFileIsRefusedBeforeAnyWrite) {
    writeFile(path, oldContent);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(directory.path().c_str(), 01777), 0);
    const std::string outcome = testing::runAsNobody([&] {
        bool written = false;
        std::string result = outcomeWithReasonOf([&] {
            (void)writeCatalogueFile(path, files::FileSystem::standard(), [&](DataPacketSink& sink) {
                written = true;
                sink.write(newContent);
            });
        });
        return result + (written ? ", after writing" : "");
    });
    EXPECT_EQ(outcome, "EFCreateError: Cannot create file " + path + " (Operation not permitted)");
    EXPECT_EQ(readFile(path), oldContent);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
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
