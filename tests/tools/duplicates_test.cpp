// What finding the same picture twice costs: reads of the held catalogue, counted.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CatalogueTable.h"
#include "Commands.h"
#include "CountingFileSystem.h"
#include "Duplicates.h"
#include "FileTesting.h"
#include "base/Utf8Path.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using files::testing::CountingFileSystem;

// Large enough that an open passes over them in the file instead of reading them.
Bytes pictureBytes(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(index * 7 + seed);
    return bytes;
}

class DuplicatesTest : public ::testing::Test {
protected:
    files::testing::TemporaryDirectory directory;
    const std::string path = directory / "Immagini.cds";

    // A catalogue of these pictures, named "1", "2", ... in their order.
    void writeCatalogue(const std::vector<Bytes>& pictures) {
        tools::CatalogueTable table;
        for (std::size_t index = 0; index < pictures.size(); ++index) {
            table.append(
                {catalogue::SharedBytes(pictures[index]), std::to_string(index + 1), static_cast<std::int32_t>(index)});
        }
        std::ofstream(base::pathFromUtf8(path), std::ios::binary).flush();
        table.save(path);
    }
};

constexpr std::uint64_t kNoPicture = 32 << 10;  // far less than any one picture here

TEST_F(DuplicatesTest, PicturesOfSizesNoOtherHasAreNeverRead) {
    const std::vector<Bytes> pictures = {pictureBytes(200000, 1), pictureBytes(200001, 2), pictureBytes(200002, 3)};
    writeCatalogue(pictures);

    CountingFileSystem fileSystem;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(tools::runCatalogueTool({"duplicates", path}, out, err, fileSystem), tools::kSuccess) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_LT(fileSystem.bytesRead, kNoPicture);

    tools::CatalogueTable table(fileSystem);
    table.loadForChange(path);
    tools::DuplicatePictures duplicates(table);
    const std::uint64_t loaded = fileSystem.bytesRead;
    EXPECT_LT(loaded, 2 * kNoPicture);
    const Bytes otherSize = pictureBytes(300000, 2);
    EXPECT_EQ(duplicates.find(otherSize), std::nullopt);
    EXPECT_EQ(fileSystem.bytesRead, loaded) << "no picture of that size";

    // Of the one of the same size, pieces are read, and they differ.
    EXPECT_EQ(duplicates.find(pictureBytes(200001, 9)), std::nullopt);
    EXPECT_LT(fileSystem.bytesRead - loaded, kNoPicture);
    // Where the pieces match, the whole picture is read; the others still not.
    Bytes differsAtTheStart = pictures[1];
    differsAtTheStart[0] ^= 1;
    const std::uint64_t beforeWhole = fileSystem.bytesRead;
    EXPECT_EQ(duplicates.find(differsAtTheStart), std::nullopt);
    EXPECT_GE(fileSystem.bytesRead - beforeWhole, 200001u);
    EXPECT_LT(fileSystem.bytesRead - beforeWhole, 200001u + kNoPicture);

    const std::optional<tools::SamePicture> same = duplicates.find(pictures[1]);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->number, 2);
    EXPECT_EQ(same->name, "2");

    // A picture still to come counts as soon as it is noted, and costs no read of the catalogue; its
    // bytes are asked for again only where another's pieces match, for the hash and to confirm it.
    const std::uint64_t beforeNoted = fileSystem.bytesRead;
    int readAgain = 0;
    duplicates.note(otherSize, 4, "to come", [&] {
        ++readAgain;
        return catalogue::SharedBytes(otherSize);
    });
    const std::optional<tools::SamePicture> noted = duplicates.find(otherSize);
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->number, 4);
    EXPECT_EQ(noted->name, "to come");
    EXPECT_EQ(fileSystem.bytesRead, beforeNoted);
    EXPECT_EQ(readAgain, 2);
    EXPECT_EQ(duplicates.find(pictureBytes(300000, 3)), std::nullopt);
    EXPECT_EQ(readAgain, 2) << "other pieces need no bytes";
}

TEST_F(DuplicatesTest, OnlyPicturesOfASharedSizeAreReadForTheGroups) {
    // Of one size: two the same and one that differs only in its first byte. One of another size
    // alone; two of a third size that differ throughout.
    const Bytes same = pictureBytes(200000, 1);
    Bytes differsAtTheStart = same;
    differsAtTheStart[0] ^= 1;
    writeCatalogue(
        {same, pictureBytes(250000, 2), pictureBytes(300000, 3), differsAtTheStart, same, pictureBytes(300000, 4)});

    CountingFileSystem fileSystem;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(tools::runCatalogueTool({"duplicates", path}, out, err, fileSystem), tools::kSuccess) << err.str();
    EXPECT_EQ(out.str(), "1\t1\n5\t5\n");
    // Beyond what the open reads: the three whose pieces match are read whole, once (the comparisons
    // find them in the cache); of the two others of a shared size only pieces, of the lone one nothing.
    CountingFileSystem openOnly;
    tools::CatalogueTable(openOnly).load(path);
    const std::uint64_t whole = 3 * 200000;
    EXPECT_GE(fileSystem.bytesRead - openOnly.bytesRead, whole);
    EXPECT_LT(fileSystem.bytesRead - openOnly.bytesRead, whole + 200000) << "another picture was read whole";
}

}  // namespace
