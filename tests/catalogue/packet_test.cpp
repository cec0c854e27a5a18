/*
 * Checks reading and writing of binary data packets against exact bytes: a valid packet must come
 * back out as it went in, and a malformed one must be refused with an exact message. Input goes
 * through `readDataPacket` or a table, and `writeDataPacket` sends the result to a sink that keeps
 * both the joined bytes and the separate writes. Many expected offsets rest on the 99 bytes of the
 * initial packet, so a change to its columns or properties moves the numbers in the malformed
 * cases and in the sharing test too.
 */
#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "DataPacket.h"
#include "base/Exception.h"
#include "catalogue/DataPacketSink.h"

namespace catalogue::test {
namespace {

// Takes two digits at a time, so "bd" becomes 0xBD; the bound `i + 1` leaves out an odd last
// digit, and an empty string gives no bytes.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Numbers are little-endian. Offset 8 holds the header length 0x18 (24), offset 12 the column
// count 3, offset 14 the record count 0 and offset 22 the start of the records, 0x63 (99), which
// is also the packet's length as no record follows. The columns are described from offset 24 on,
// and the last two bytes, at 97, count the table's properties.
const std::string kInitialPacketHex =
    "9619e0bd010000001800000003000000000003000000630005496d61676504004b0000000100075355425459504502004900"
    "070042696e61727900044e616d65020049000000010005574944544802000200ff000453697a6508000100000000000000";

// Remembers every write as it came, pointer included.
class RecordingSink : public DataPacketSink {
public:
    void write(std::span<const std::uint8_t> bytes) override {
        writes.push_back(bytes);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    // The spans own nothing: they point at the writer's bytes, which may be gone once `write`
    // returns. Tests compare their addresses and sizes, and take the content from `all`.
    std::vector<std::span<const std::uint8_t>> writes;
    Bytes all;
};

// The sink may get the packet in several pieces; joined in the order of the writes they are the
// whole packet.
Bytes writePacket(const DataPacket& packet) {
    RecordingSink sink;
    writeDataPacket(packet.layout, packet.records, sink);
    return sink.all;
}

// The spelled-out bytes tie down both the table's own initial packet and the `packet` helper, so
// the tests that build their input with the helper start from a layout checked independently of
// it.
TEST(DataPacket, InitialPacketIsTheEmptyCatalogue) {
    EXPECT_EQ(fromHex(kInitialPacketHex), TClientDataSet::initialPacket());
    EXPECT_EQ(packet(catalogueColumns()), TClientDataSet::initialPacket());

    const DataPacket read = readDataPacket(SharedBytes(TClientDataSet::initialPacket()));
    ASSERT_EQ(3u, read.layout.columns.size());
    EXPECT_EQ("Image", read.layout.columns[0].name);
    EXPECT_EQ("Blob", columnKindName(read.layout.columns[0]));
    EXPECT_EQ("String", columnKindName(read.layout.columns[1]));
    EXPECT_EQ("LargeInt", columnKindName(read.layout.columns[2]));
    EXPECT_EQ("Binary", propertyText(read.layout.columns[0].properties.at(0)));
    EXPECT_TRUE(read.records.empty());
}

struct RoundTripCase {
    const char* name;
    Bytes bytes;
};

std::vector<RoundTripCase> roundTripCases() {
    Bytes picture(5000);
    // The values differ from byte to byte and repeat only after 256, so lost or shifted bytes in
    // the long picture show up in the comparison.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    // In the last case the first record has no null bits, so its values follow in column order: a
    // 4-byte length 2 and "BM", a 1-byte length 3 and "hi" with its zero, a 2-byte length 2 and
    // "n" with its zero, then 4, 2 and 8 bytes of fixed width. The second record's 0x3F marks all
    // six columns null, so no value follows. Without columns there are no null bits either, and a
    // record is its status byte alone.
    return {
        {"Initial", TClientDataSet::initialPacket()},
        {"CatalogueRecords",
         packet(catalogueColumns(), {catalogueRecord(Bytes{'B', 'M', 1}, "C:\\a.bmp", 1234),
                                     catalogueRecord(std::nullopt, std::nullopt, std::nullopt),
                                     catalogueRecord(Bytes{}, "", -1), catalogueRecord(picture, "big", INT64_MIN)})},
        {"NoColumns", packet({}, {Bytes{0}, Bytes{0}})},
        // Columns that no field shows, their properties, attributes and values, and table properties.
        {"ForeignColumnsAndProperties",
         packet(
             {imageColumn(),
              column("Note", 1, 0x49, {property("WIDTH", 2, 0x02, {0x10, 0x00}), property("X", 3, 0x0B, {1, 2, 3})}, 7),
              nameColumn(), column("Count", 4, 0x01), column("Flags", 2, 0x0B), sizeColumn()},
             {Bytes{0, 0x00, 2, 0, 0, 0,    'B',  'M', 3, 'h', 'i', 0, 2, 0, 'n',
                    0, 9,    0, 0, 0, 0xAA, 0xBB, 5,   0, 0,   0,   0, 0, 0, 0},
              Bytes{0, 0x3F}},
             {property("CHANGE_LOG", 4, 0x4B, lengthThen(Bytes{1, 2, 3, 4, 5}, 4)),
              property("MODS", 4, 0x01, {0xFF, 0xFF, 0xFF, 0x7F})})},
    };
}

TEST(DataPacket, EveryValidPacketIsWrittenBackAsItWasRead) {
    for (const RoundTripCase& c : roundTripCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, writePacket(readDataPacket(SharedBytes(c.bytes))));

        // The same through a table, with and without the catalogue's fields.
        TClientDataSet bare;
        bare.setData(SharedBytes(c.bytes));
        bare.open();
        EXPECT_EQ(c.bytes, bare.dataPacket());
        // A packet without columns has nothing for the catalogue's fields to show, so it goes
        // through the bare table only.
        if (std::string(c.name) != "NoColumns") {
            Catalogue catalogue;
            catalogue.open(c.bytes);
            EXPECT_EQ(c.bytes, catalogue.table.dataPacket());
        }
    }
}

// The reader accepts other values in the numbers at offsets 4 and 18 but does not keep them: the
// writer puts 1 and 3 there again. Offset 21 is the high byte of the second number. Such a packet
// is therefore the exception to being written back unchanged.
TEST(DataPacket, UninterpretedHeaderValuesAreWrittenAsOneAndThree) {
    Bytes bytes = TClientDataSet::initialPacket();
    bytes[4] = 0x77;
    bytes[21] = 0x55;
    EXPECT_EQ(TClientDataSet::initialPacket(), writePacket(readDataPacket(SharedBytes(bytes))));
}

TEST(DataPacket, ValuesShareThePacketsBytesOnTheWayInAndOut) {
    Bytes picture(100000, 0x42);
    const SharedBytes bytes(packet(catalogueColumns(), {catalogueRecord(picture, "p", 1)}));
    const DataPacket read = readDataPacket(bytes);
    const SharedBytes& image = read.records.at(0).values.at(0).bytes;
    ASSERT_EQ(picture.size(), image.size());
    // The record starts at 99 with its status byte and one byte of null bits, then comes the
    // 4-byte length, so the picture begins at 105. Equal addresses show that the value is a view
    // into the packet; a copy would have equal content but fail here.
    EXPECT_EQ(bytes.data() + 99 + 2 + 4, image.data());

    RecordingSink sink;
    writeDataPacket(read.layout, read.records, sink);
    EXPECT_EQ(bytes.bytes().size(), sink.all.size());
    bool pictureWrittenInPlace = false;
    for (const auto& piece : sink.writes) {
        // Address and size must both match: a picture copied into a larger buffer, or split over
        // several writes, does not count.
        pictureWrittenInPlace |= piece.data() == image.data() && piece.size() == image.size();
    }
    EXPECT_TRUE(pictureWrittenInPlace);
    EXPECT_LE(sink.writes.size(), 3u);  // what precedes the picture, the picture, what follows it
}

TEST(DataPacket, WriterRefusesWhatAPacketCannotHold) {
    const DataPacket catalogue = readDataPacket(SharedBytes(TClientDataSet::initialPacket()));
    struct Case {
        const char* name;
        std::function<void(DataPacket&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"HeaderAreaOver65535",
         [](DataPacket& p) {
             // The total is the initial packet's 99 bytes, 10 for the property's name with its
             // length byte, its width, type and value length, and 65500 for the value: 65609. The
             // start of the records is a 2-byte number in the header, hence the limit of 65535.
             p.layout.tableProperties.push_back({"BIG", 2, 0x4B, SharedBytes(Bytes(65500))});
         },
         "The table's descriptions take 65609 bytes; a data packet allows at most 65535 before its records"},
        {"LongColumnName", [](DataPacket& p) { p.layout.columns[1].name = std::string(256, 'n'); },
         "The name of column '" + std::string(256, 'n') + "' is 256 bytes long; a data packet allows at most 255"},
        {"TextWithoutZero",
         [](DataPacket& p) {
             p.records.push_back({{{}, {SharedBytes(Bytes{'a'}), false}, {}}});
         },
         "A text for column 'Name' does not end in a zero byte"},
        {"FixedValueOfWrongSize",
         [](DataPacket& p) {
             p.records.push_back({{{}, {}, {SharedBytes(Bytes{1, 2, 3}), false}}});
         },
         "A value of 3 bytes does not fit column 'Size', which holds exactly 8"},
        {"VaryingValueTooLong",
         [](DataPacket& p) {
             // For a column of varying length the width is the size of the length in front of each
             // value, so one byte allows at most 255.
             p.layout.columns[1].width = 1;
             Bytes name(300, 'x');
             // The text ends in its zero byte, so that its length is the only reason to refuse it.
             name.back() = 0;
             p.records.push_back({{{}, {SharedBytes(name), false}, {}}});
         },
         "A value of 300 bytes does not fit column 'Name', which holds at most 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy; otherwise the fault of one case would still be there in
        // the next and could be reported first.
        DataPacket changed = catalogue;
        c.change(changed);
        RecordingSink sink;
        // Only an `EDBClient` counts as a refusal. Another exception passes through and fails the
        // whole test, leaving the later cases unrun.
        try {
            writeDataPacket(changed.layout, changed.records, sink);
            ADD_FAILURE() << "written";
        } catch (const base::EDBClient& error) {
            EXPECT_EQ(c.message, error.message());
        }
    }
}

// A packet of the catalogue's columns with one record given byte by byte.
Bytes withRecord(const Bytes& record, std::size_t recordCount = 1) {
    Bytes bytes = packet(catalogueColumns(), {record});
    // Overwrites the 4-byte record count at offset 14, lowest byte first, so the header can
    // promise more records than follow: 2 becomes 02 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[14 + i] = static_cast<std::uint8_t>(recordCount >> (8 * i));
    return bytes;
}

// Replaces bytes in place and keeps the length, so later offsets do not move. The replacement must
// fit within the bytes from `offset` on; nothing checks it.
Bytes changed(Bytes bytes, std::size_t offset, std::initializer_list<std::uint8_t> replacement) {
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// `length` must not exceed the size of `bytes`.
Bytes prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes appended(Bytes bytes, std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
    std::string message;
};

std::vector<MalformedCase> malformedCases() {
    // With 65535 columns the two zero bytes at offset 97, the table's property count, are taken
    // for the start of a fourth column: the first is an empty name's length, so 8 bytes are due at
    // offset 98, where 1 remains. Offset 50 holds the length of the value of Image's property; the
    // value starts at 52, which leaves 47 of the 99 bytes.
    const Bytes initial = TClientDataSet::initialPacket();
    // The second byte of a record holds its null bits, the first column lowest: 7 makes all three
    // columns null, 6 leaves Image, 5 Name and 3 Size, whose bytes then start at offset 101. A
    // record of three columns takes at least 2 bytes, so a count of 4294967295 alone calls for
    // 8589934590.
    return {
        {"ShortHeader", prefix(initial, 10),
         "Data packet is truncated: the header needs 24 bytes at offset 0, 10 remain"},
        {"WrongSignature", changed(initial, 0, {0x00}),
         "Not a data packet: the signature at offset 0 is 00 19 E0 BD, not 96 19 E0 BD"},
        {"HeaderLength", changed(initial, 8, {30}),
         "Data packet is malformed: the header length at offset 8 is 30, not 24"},
        {"ColumnCount65535", changed(initial, 12, {0xFF, 0xFF}),
         "Data packet is truncated: column 4 of 65535 needs 8 bytes for its width, type, attributes and property "
         "count at offset 98, 1 remain"},
        {"NoTablePropertyCount", prefix(packet({}), 24),
         "Data packet is truncated: the table property count needs 2 bytes at offset 24, 0 remain"},
        {"VaryingLengthOfThreeBytes", packet({imageColumn(), column("Name", 3, 0x49), sizeColumn()}),
         "Data packet is malformed: column 2 of 3 ('Name') has a varying value whose length is 3 bytes (offset 64); "
         "it must be 1, 2 or 4"},
        {"PropertyLength0xFFFF", changed(initial, 50, {0xFF, 0xFF}),
         "Data packet is truncated: property 1 of 1 of column 1 of 3 needs 65535 bytes for its value at offset 52, "
         "47 remain"},
        {"PropertyTextWithoutZero",
         packet({column("Image", 4, 0x4B, {property("SUBTYPE", 2, 0x49, lengthThen(Bytes{'B', 'i', 'n'}, 2))}),
                 nameColumn(), sizeColumn()}),
         "Data packet is malformed: property 1 of 1 of column 1 of 3: the text of its value at offset 52 does not end "
         "in a zero byte"},
        {"RecordsOffset", changed(initial, 22, {100}),
         "Data packet is malformed: the records begin at offset 99, but the header (offset 22) says 100"},
        {"RecordsOffsetInsideTheHeader", changed(initial, 22, {10}),
         "Data packet is malformed: the header (offset 22) says the records begin at offset 10, before the "
         "descriptions end"},
        {"DescriptionsPastTheRecordsOffset", changed(initial, 22, {60}),
         "Data packet is malformed: column 2 of 3 needs 4 bytes for its name at offset 60, past offset 60 "
         "where the header (offset 22) says the records begin"},
        {"RecordCountBeyondTheBytes", withRecord({0, 7}, 0xFFFFFFFF),
         "Data packet is truncated: 4294967295 records need at least 8589934590 bytes at offset 99, 2 remain"},
        {"ImageLengthCut", withRecord({0, 6, 1, 0}),
         "Data packet is truncated: record 1 of 1 needs 4 bytes for the length of column 'Image' at offset 101, 2 "
         "remain"},
        {"ImageLength0xFFFFFFFF", withRecord({0, 6, 0xFF, 0xFF, 0xFF, 0xFF}),
         "Data packet is truncated: record 1 of 1 needs 4294967295 bytes for column 'Image' at offset 105, 0 remain"},
        {"NameLength0xFFFF", withRecord({0, 5, 0xFF, 0xFF, 'a', 'b'}),
         "Data packet is truncated: record 1 of 1 needs 65535 bytes for column 'Name' at offset 103, 2 remain"},
        {"SizeCut", withRecord({0, 3, 1, 2, 3}),
         "Data packet is truncated: record 1 of 1 needs 8 bytes for column 'Size' at offset 101, 3 remain"},
        {"TextWithoutZero", withRecord({0, 5, 3, 0, 'a', 'b', 'c'}),
         "Data packet is malformed: record 1 of 1: the text of column 'Name' at offset 103 does not end in a zero "
         "byte"},
        {"EmptyText", withRecord({0, 5, 0, 0}),
         "Data packet is malformed: record 1 of 1: the text of column 'Name' at offset 103 does not end in a zero "
         "byte"},
        {"UnknownStatusByte", withRecord({1, 7}),
         "Data packet is malformed: record 1 of 1 has status byte 1 at offset 99; only 0 is known"},
        {"NullBitBeyondTheColumns", withRecord({0, 0x0F}),
         "Data packet is malformed: record 1 of 1 marks column 4 as null at offset 100, but the packet has 3 columns"},
        {"SecondRecordMissing", withRecord({0, 7}, 2),
         "Data packet is truncated: 2 records need at least 4 bytes at offset 99, 2 remain"},
        {"TrailingByte", appended(withRecord({0, 7}), {0}),
         "Data packet is malformed: 1 byte follows the last record at offset 101"},
        {"TrailingBytes", appended(initial, {1, 2, 3}),
         "Data packet is malformed: 3 bytes follow the last record at offset 99"},
    };
}

// Whole messages are compared, so a change of wording, offset or remaining count in the reader has
// to be made in the cases as well.
TEST(DataPacket, MalformedPacketsAreRefusedSayingWhatAndWhere) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.name);
        try {
            readDataPacket(SharedBytes(c.bytes));
            ADD_FAILURE() << "read";
        } catch (const base::EDBClient& error) {
            EXPECT_EQ(c.message, error.message());
        }
    }
}

TEST(DataPacket, EveryPrefixOfAValidPacketIsTruncated) {
    const Bytes whole = packet(catalogueColumns(), {catalogueRecord(Bytes{'B', 'M'}, "a.bmp", 7),
                                                    catalogueRecord(std::nullopt, "b", std::nullopt)});
    // The header's record count stays 2 in the prefixes that reach it, so even a cut exactly
    // between the two records leaves the packet short. The full length is left out here and must
    // be read without error below.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        try {
            readDataPacket(SharedBytes(prefix(whole, length)));
            ADD_FAILURE() << "read";
        } catch (const base::EDBClient& error) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the message begins with these words. A cut must not be reported as
            // malformed, whatever value it falls in.
            EXPECT_EQ(0u, error.message().rfind("Data packet is truncated: ", 0)) << error.message();
        }
    }
    EXPECT_NO_THROW(readDataPacket(SharedBytes(whole)));
}

TEST(DataPacket, TableRefusingAPacketStaysClosed) {
    Catalogue catalogue;
    // Giving the table a packet does not read it yet: the bad status byte is found by `open`,
    // which is why only the opening is expected to throw.
    catalogue.table.setData(SharedBytes(withRecord({1, 7})));
    EXPECT_THROW(catalogue.table.open(), base::EDBClient);
    EXPECT_FALSE(catalogue.table.active());
    EXPECT_THROW(catalogue.table.open(), base::EDBClient);  // the packet is still the one to read
    // A refusal does not spoil the table: the same one opens once it is given a valid packet.
    catalogue.open(TClientDataSet::initialPacket());
    EXPECT_TRUE(catalogue.table.active());
}

}  // namespace
}  // namespace catalogue::test
