// Packets and files made to cost as much as possible: memory stays within a small multiple of the
// file, deleted records give their memory back, huge and size-less files are handled by their start.

#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "CatalogueTestSupport.h"
#include "DatasetEngine.h"
#include "base/Exception.h"
#include "catalogue/CatalogueFile.h"
#include "files/FileSystem.h"

namespace catalogue::test {
namespace {

// What the loaded table may cost beyond the file's own bytes: 8 bytes per record, each record being at
// least 2 bytes long once the packet has a column, and a constant for the program's own needs.
constexpr double kRecordsMultiple = 4.0;
constexpr std::size_t kConstantBytes = std::size_t{16} << 20;

#ifdef __linux__  // the process's memory and reads, as Linux reports them
std::size_t statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
    }
    return 0;
}

// Runs `load` in a child and returns how much its peak resident memory grew there, in bytes; the child
// ends with status 3 when `load` throws.
template <class Load>
std::size_t peakGrowthOf(const Load& load) {
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        const std::size_t before = statusKiB("VmHWM:");
        int status = 0;
        try {
            load();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            status = 3;
        }
        const std::size_t growth = (statusKiB("VmHWM:") - before) * 1024;
        if (write(channel[1], &growth, sizeof growth) != sizeof growth) _exit(2);
        _exit(status);
    }
    close(channel[1]);
    std::size_t growth = 0;
    EXPECT_EQ(read(channel[0], &growth, sizeof growth), static_cast<ssize_t>(sizeof growth));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the load failed in the child";
    return growth;
}

// The catalogue's columns and then `extraColumns` more, with `records` records in which no column
// has a value.
Bytes nullRecordsPacket(std::size_t extraColumns, std::size_t records) {
    std::vector<Bytes> columns = catalogueColumns();
    for (std::size_t i = 0; i < extraColumns; ++i) columns.push_back(column("", 4, 0x01));
    Bytes bytes = packet(columns);
    const std::size_t nullBytes = (columns.size() + 7) / 8;
    Bytes record(1 + nullBytes, 0xFF);
    record[0] = 0;
    if (columns.size() % 8) record.back() = static_cast<std::uint8_t>((1u << (columns.size() % 8)) - 1);
    bytes.reserve(bytes.size() + records * record.size());
    for (std::size_t i = 0; i < records; ++i) put(bytes, record);
    for (int i = 0; i < 4; ++i) bytes[14 + i] = static_cast<std::uint8_t>(records >> (8 * i));
    return bytes;
}

TEST(HostilePackets, WideAndLongPacketsOfNullsLoadWithinASmallMultipleOfTheirSize) {
    struct Case {
        const char* name;
        std::size_t extraColumns;
        std::size_t records;
    };
    // 7,273 null columns by 10,000 records once took 2.9 GB for 9 MB.
    for (const Case& c : {Case{"Wide", 7270, 10000}, Case{"TenMillionRecords", 0, 10000000}}) {
        SCOPED_TRACE(c.name);
        const SharedBytes bytes(nullRecordsPacket(c.extraColumns, c.records));
        const std::size_t growth = peakGrowthOf([&] {
            Catalogue catalogue;
            catalogue.table.setData(bytes);
            catalogue.table.open();
            if (catalogue.table.recordCount() != static_cast<int>(c.records)) throw std::runtime_error("records lost");
            catalogue.table.last();
            if (!catalogue.name.isNull() || catalogue.size.displayText() != "") throw std::runtime_error("a value");
        });
        std::printf("%s: packet %zu bytes, peak grew %zu bytes\n", c.name, bytes.size(), growth);
        EXPECT_LE(growth, kRecordsMultiple * static_cast<double>(bytes.size()) + kConstantBytes)
            << bytes.size() << " bytes of packet";
    }
}

#endif

TEST(HostilePackets, DescriptionsMayNotRunPastWhereTheRecordsBegin) {
    Bytes bytes = TClientDataSet::initialPacket();
    bytes[12] = 0xFF;  // 65535 columns, and the records said to begin at 99
    bytes[13] = 0xFF;
    bytes.resize(70000, 0);
    Catalogue catalogue;
    catalogue.table.setData(SharedBytes(bytes));
    try {
        catalogue.table.open();
        FAIL() << "opened";
    } catch (const base::EDBClient& error) {
        EXPECT_EQ(error.message(),
                  "Data packet is malformed: column 4 of 65535 needs 8 bytes for its width, type, attributes and "
                  "property count at offset 98, past offset 99 where the header (offset 22) says the records begin");
    }
}

// Bytes whose release can be watched.
SharedBytes watched(const Bytes& bytes, bool& released) {
    auto owner = std::shared_ptr<const Bytes>(new Bytes(bytes), [&released](const Bytes* held) {
        released = true;
        delete held;
    });
    return SharedBytes(owner, owner->data(), owner->size());
}

TEST(HostilePackets, DeletedRecordsGiveTheirMemoryBackOnceTheyAreMostOfIt) {
    std::vector<Bytes> records;
    for (int i = 0; i < 10; ++i) {
        records.push_back(catalogueRecord(Bytes(100000, static_cast<std::uint8_t>(i)), "p" + std::to_string(i), i));
    }
    const Bytes bytes = packet(catalogueColumns(), records);
    bool released = false;
    Catalogue catalogue;
    catalogue.table.setData(watched(bytes, released));
    catalogue.table.open();

    // Record 1 keeps its picture through an edit; 2 to 5 go: 4 of 10 are not most of the packet.
    catalogue.table.next();
    catalogue.table.edit();
    catalogue.name.setAsString("edited");
    catalogue.table.post();
    catalogue.table.next();
    for (int i = 0; i < 4; ++i) catalogue.table.deleteRecord();
    catalogue.table.mergeChangeLog();
    EXPECT_FALSE(released);
    EXPECT_EQ(catalogue.table.engine()->heldPacketBytes(), bytes.size());

    // With 6 and 7 gone, what is left of the packet (the edited record's picture counting) is not.
    for (int i = 0; i < 2; ++i) catalogue.table.deleteRecord();
    catalogue.table.mergeChangeLog();
    EXPECT_TRUE(released);
    EXPECT_EQ(catalogue.table.engine()->heldPacketBytes(), 3 * records[0].size() + 100000 + 8);

    EXPECT_EQ(catalogue.names(), (std::vector<std::string>{"p0", "edited", "p8", "p9"}));
    const std::vector<std::uint8_t> shades = {0, 1, 8, 9};
    for (int row = 0; row < 4; ++row) {
        TClientDataSet::ReadRowScope scope(catalogue.table, row);
        EXPECT_EQ(catalogue.image.value().bytes()[99999], shades[static_cast<std::size_t>(row)]);
    }
    records.erase(records.begin() + 2, records.begin() + 8);
    records[1] = catalogueRecord(Bytes(100000, 1), "edited", 1);
    EXPECT_EQ(catalogue.table.dataPacket(), packet(catalogueColumns(), records));
}

#ifdef __linux__  // the reads and a file of no size, as Linux reports them
struct TemporaryFile {
    std::string path =
        (std::filesystem::temp_directory_path() / ("vimbrola-hostile-" + std::to_string(getpid()))).string();
    ~TemporaryFile() { std::remove(path.c_str()); }
};

std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// `start`, then zeros up to `size` bytes, which a sparse file holds without using the disk.
void writeSparse(const std::string& path, const Bytes& start, std::uint64_t size) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(start.data()), static_cast<std::streamsize>(start.size()));
    }
    std::filesystem::resize_file(path, size);
}

Bytes withRecordCount(Bytes bytes, std::uint32_t records) {
    for (int i = 0; i < 4; ++i) bytes[14 + i] = static_cast<std::uint8_t>(records >> (8 * i));
    return bytes;
}

TEST(HostileFiles, AHugeSparseFileIsRefusedByItsDescriptionsWithoutReadingTheRest) {
    Bytes longHeader = TClientDataSet::initialPacket();
    longHeader[8] = 153;
    struct Case {
        const char* name;
        Bytes start;
        std::string message;
    };
    const Case cases[] = {
        {"NotAPacket",
         {'G', 'I', 'F', '8', '9', 'a'},
         "Not a data packet: the signature at offset 0 is 47 49 46 38, not 96 19 E0 BD"},
        {"HeaderLength153", longHeader, "Data packet is malformed: the header length at offset 8 is 153, not 24"},
        // 10^8 records of one null byte each would be walked before the fields are bound.
        {"WithoutName", withRecordCount(packet({imageColumn(), column("Nome", 2, 0x49), sizeColumn()}), 100000000),
         "ClientDataSet1: Field 'Name' not found"},
        {"WithoutImage", withRecordCount(packet({nameColumn(), sizeColumn()}), 100000000),
         "ClientDataSet1: Field 'Image' not found"},
        {"SizeAsText", withRecordCount(packet({imageColumn(), nameColumn(), column("Size", 2, 0x49)}), 100000000),
         "ClientDataSet1: Type mismatch for field 'Size', expecting: LargeInt actual: String"},
        {"MoreRecordsThanBytes", withRecordCount(TClientDataSet::initialPacket(), 0xFFFFFFFF),
         "Data packet is truncated: 4294967295 records need at least 8589934590 bytes at offset 99, 3221225373 "
         "remain"},
    };
    TemporaryFile file;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSparse(file.path, c.start, std::uint64_t{3} << 30);
        std::uint64_t bytesRead = 0;
        const std::size_t growth = peakGrowthOf([&] {
            Catalogue catalogue;
            const std::uint64_t before = bytesReadSoFar();
            try {
                loadCatalogue(catalogue.table, file.path);
            } catch (const base::Exception& error) {
                bytesRead = bytesReadSoFar() - before;
                if (error.message() != c.message) throw std::runtime_error("refused with " + error.message());
                if (catalogue.table.active()) throw std::runtime_error("the table is open");
                if (bytesRead > (std::uint64_t{1} << 20)) throw std::runtime_error(std::to_string(bytesRead) + " read");
                return;
            }
            throw std::runtime_error("loaded");
        });
        EXPECT_LT(growth, std::size_t{8} << 20);
    }
}

TEST(HostileFiles, AFileRefusedAfterItWasReadLeavesNothingOfItInMemory) {
    // The descriptions fit; the one record's empty Name lacks its zero byte, found once the file is read.
    TemporaryFile file;
    const std::uint64_t size = std::uint64_t{256} << 20;
    writeSparse(file.path, withRecordCount(TClientDataSet::initialPacket(), 1), size);
    const std::size_t growth = peakGrowthOf([&] {
        Catalogue catalogue;
        const std::size_t before = statusKiB("VmRSS:");
        try {
            loadCatalogue(catalogue.table, file.path);
        } catch (const base::EDBClient& error) {
            const std::size_t after = statusKiB("VmRSS:");
            if (catalogue.table.active()) throw std::runtime_error("the table is open");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator keeps freed blocks for a while
            if (after > before + (std::size_t{16} << 10))
                throw std::runtime_error(std::to_string(after - before) + " KiB still resident");
#endif
            (void)after;
            (void)before;
            return;
        }
        throw std::runtime_error("loaded");
    });
    // The records of a held file are passed over, not read into memory.
    EXPECT_LT(growth, size / 16) << "the file was read whole";
}

TEST(HostileFiles, AFileWhoseSizeReadsAsNothingIsReadToItsEnd) {
    const SharedBytes content = readCatalogueFile("/proc/self/status", files::FileSystem::standard());
    EXPECT_NE(std::string(content.data(), content.data() + content.size()).find("VmHWM:"), std::string::npos);
    Catalogue catalogue;
    EXPECT_THROW(loadCatalogue(catalogue.table, "/proc/self/status"), base::EDBClient);
}

#endif

TEST(Names, ANameReadFromAFileIsKeptByteForByte) {
    const std::string name = std::string("caf\xE9\x00x\xF0\x9F", 8);
    const Bytes bytes = packet(catalogueColumns(), {catalogueRecord(std::nullopt, name, 1)});
    Catalogue catalogue;
    catalogue.open(bytes);
    EXPECT_EQ(catalogue.name.asString(), name);
    EXPECT_EQ(catalogue.table.dataPacket(), bytes);
}

}  // namespace
}  // namespace catalogue::test
