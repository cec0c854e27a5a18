// A child process saves a large catalogue again and again, alternating two versions, and is killed
// with SIGKILL at random moments. After every kill the file must load and be one of the two versions.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "CatalogueFileTesting.h"
#include "catalogue/CatalogueFile.h"

namespace catalogue {
namespace {

using testing::Bytes;
using testing::patternBytes;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr int kKills = 24;
constexpr int kRecords = 3;
constexpr std::size_t kPictureSize = std::size_t{8} << 20;

// A catalogue of a few large records, different for each `version`.
struct Catalogue : testing::CatalogueTable {
    explicit Catalogue(std::uint8_t version) {
        for (int record = 0; record < kRecords; ++record) {
            table.insert();
            image.setBytes(patternBytes(kPictureSize, static_cast<std::uint8_t>(version * 16 + record)));
            name.setAsString("/pictures/version" + std::to_string(version) + "/" + std::to_string(record) + ".bmp");
            size.setAsLargeInt(static_cast<std::int64_t>(kPictureSize));
            table.post();
        }
    }
};

// Forks a child that runs `saveForever` and kills it with SIGKILL at a random moment within three
// `saveTime`s, `kKills` times; after each kill the file at `path` must be `oldPacket` or `newPacket`,
// and `afterKill` may check more. Some save must have got through before its kill.
template <typename SaveForever, typename AfterKill>
void killSavesAtRandom(const std::string& path, const Bytes& oldPacket, const Bytes& newPacket,
                       std::chrono::steady_clock::duration saveTime, SaveForever saveForever, AfterKill afterKill) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime * 3).count());

    int newSeen = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                saveForever();
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";

        const Bytes onDisk = readFile(path);
        ASSERT_TRUE(onDisk == oldPacket || onDisk == newPacket) << "kill " << kill << ": " << onDisk.size() << " bytes";
        newSeen += onDisk == newPacket;
        afterKill();
    }
    EXPECT_GT(newSeen, 0) << "no save got through before its kill";
}

TEST(KillTest, AKilledSaveLeavesTheOldOrTheNewCatalogue) {
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    Catalogue oldVersion(1);
    Catalogue newVersion(2);
    const Bytes oldPacket = oldVersion.table.dataPacket();
    const Bytes newPacket = newVersion.table.dataPacket();

    // Kills fall anywhere within a few saves' time, the child's start included.
    saveCatalogue(oldVersion.table, path);
    const auto started = std::chrono::steady_clock::now();
    saveCatalogue(newVersion.table, path);
    saveCatalogue(oldVersion.table, path);
    const auto saveTime = (std::chrono::steady_clock::now() - started) / 2;

    killSavesAtRandom(
        path, oldPacket, newPacket, saveTime,
        [&] {
            for (;;) {
                saveCatalogue(newVersion.table, path);
                saveCatalogue(oldVersion.table, path);
            }
        },
        [&] {
            TClientDataSet loaded;
            loadCatalogue(loaded, path);
            EXPECT_EQ(loaded.recordCount(), kRecords);
        });

    // A kill between naming a temporary file and renaming it leaves the file; the next save tidies it.
    saveCatalogue(oldVersion.table, path);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"Immagini.cds"});
}

// The same for the save of a writer that holds the catalogue: each save copies the pictures from the
// file that the one before put in place, then reads from the file it saved.
TEST(KillTest, AKilledCopyingSaveLeavesTheOldOrTheNewCatalogue) {
    TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";
    Catalogue pictures(3);
    saveCatalogue(pictures.table, path);
    const auto renamedPacket = [&](const std::string& name) {
        pictures.table.first();
        pictures.table.edit();
        pictures.name.setAsString(name);
        pictures.table.post();
        return pictures.table.dataPacket();
    };
    const Bytes oldPacket = renamedPacket("/pictures/old.bmp");
    const Bytes newPacket = renamedPacket("/pictures/new.bmp");
    writeFile(path, oldPacket);

    const auto saveAs = [&](testing::CatalogueTable& held, CatalogueLock& lock, const std::string& name) {
        held.table.first();
        held.table.edit();
        held.name.setAsString(name);
        held.table.post();
        held.table.mergeChangeLog();
        TClientDataSet::SnapshotForSave snapshot = held.table.snapshotForSave();
        (void)writeCatalogueFile(lock, snapshot.write);
        snapshot.saved(lock.file());
        held.table.adoptSavedFile(path);
    };
    const auto saveTime = [&] {
        testing::CatalogueTable held;
        CatalogueLock lock = loadCatalogueForChange(held.table, path);
        const auto started = std::chrono::steady_clock::now();
        saveAs(held, lock, "/pictures/new.bmp");
        saveAs(held, lock, "/pictures/old.bmp");
        return (std::chrono::steady_clock::now() - started) / 2;
    }();
    ASSERT_EQ(readFile(path), oldPacket);

    killSavesAtRandom(
        path, oldPacket, newPacket, saveTime,
        [&] {
            testing::CatalogueTable held;
            CatalogueLock lock = loadCatalogueForChange(held.table, path);
            for (;;) {
                saveAs(held, lock, "/pictures/new.bmp");
                saveAs(held, lock, "/pictures/old.bmp");
            }
        },
        [] {});
}

}  // namespace
}  // namespace catalogue
