/*
 * Exercises the blob, string and large-integer fields of a catalogue through the table they belong
 * to. A field is bound to its column when the table opens, takes values only while a record is
 * being edited or inserted, and gives them back as typed values or display text. Records go in and
 * out as packets, so several tests build a packet by hand and compare the bytes the table writes
 * after post().
 */
#include <gtest/gtest.h>

#include <climits>

#include "CatalogueTestSupport.h"
#include "base/Exception.h"

namespace catalogue::test {
namespace {

// The catalogue with one new record being inserted.
struct Inserting : Catalogue {
    // Assignments are refused until insert() puts the table in a state that accepts them, and
    // insert() needs an open table.
    Inserting() {
        open(TClientDataSet::initialPacket());
        table.insert();
    }
};

TEST(LargeintField, DisplayTextThroughTheFormatWithTheTablesSeparator) {
    struct Case {
        std::int64_t value;
        const char* separator;
        const char* text;
    };
    // An empty separator falls back to a comma, and a separator may be several bytes long, such as
    // the two of a no-break space. The magnitude of INT64_MIN is one more than an int64 can hold,
    // so negating it before formatting would overflow. The literals are split after \xA0 because a
    // hex escape takes in every hex digit that follows, here the 1 of 147.
    const std::vector<Case> cases = {
        {-1, "", "-1 Bytes"},
        {0, "", "0 Bytes"},
        {999, "", "999 Bytes"},
        {1000, "", "1,000 Bytes"},
        {-1000, "", "-1,000 Bytes"},
        {2147483647, "", "2,147,483,647 Bytes"},
        {2147483647, ".", "2.147.483.647 Bytes"},
        {2147483647, "\xC2\xA0",
         "2\xC2\xA0"
         "147\xC2\xA0"
         "483\xC2\xA0"
         "647 Bytes"},
        {INT64_MIN, "", "-9,223,372,036,854,775,808 Bytes"},
        {INT64_MIN, ".", "-9.223.372.036.854.775.808 Bytes"},
        {INT64_MAX, "", "9,223,372,036,854,775,807 Bytes"},
        {123456, ".", "123.456 Bytes"},
    };
    Inserting t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        t.table.setThousandSeparator(c.separator);
        t.size.setAsLargeInt(c.value);
        EXPECT_EQ(c.value, t.size.value());
        EXPECT_EQ(c.text, t.size.displayText());
    }
    // The field still holds 123456 from the last case and the table its dot separator; without a
    // format the text has neither grouping nor suffix.
    t.size.setDisplayFormat("");
    EXPECT_EQ("123456", t.size.displayText());
    t.size.setDisplayFormat("000000");
    t.size.setAsLargeInt(42);
    EXPECT_EQ("000042", t.size.displayText());
}

TEST(LargeintField, IntegersAreWidenedWithTheirSign) {
    Inserting t;
    for (std::int32_t value : {-1, 0, INT32_MIN, INT32_MAX}) {
        t.size.setAsInteger(value);
        EXPECT_EQ(std::int64_t{value}, t.size.value());
    }
    // Widened to 64 bits, -1 is eight bytes of 0xFF. Size is the last column, so they end the
    // packet; an unsigned widening would leave four of them zero.
    t.size.setAsInteger(-1);
    t.table.post();
    const Bytes packet = t.table.dataPacket();
    EXPECT_EQ(Bytes(8, 0xFF), Bytes(packet.end() - 8, packet.end()));
}

TEST(Fields, ANewRecordHoldsNoValues) {
    Inserting t;
    t.table.post();
    EXPECT_TRUE(t.image.isNull() && t.name.isNull() && t.size.isNull());
    // The letter case tells the two states apart: (Blob) stands for no value, (BLOB) for a picture
    // that is there.
    EXPECT_EQ("(Blob)", t.image.displayText());
    EXPECT_EQ("", t.name.displayText());
    EXPECT_EQ("", t.size.displayText());
    EXPECT_EQ(std::nullopt, t.size.value());
    EXPECT_TRUE(t.image.bytes().empty());
}

TEST(Fields, AssigningOutsideEditingIsRefusedAndChangesNothing) {
    Catalogue c;
    c.open(packet(catalogueColumns(), {catalogueRecord(Bytes{'B', 'M'}, "a", 5)}));
    const std::string message = "ClientDataSet1: Dataset not in edit or insert mode";
    EXPECT_THROW(c.name.setAsString("b"), base::EDatabaseError);
    try {
        c.size.setAsInteger(1);
        FAIL();
    } catch (const base::EDatabaseError& error) {
        EXPECT_EQ(message, error.message());
    }
    EXPECT_THROW(c.image.setBytes({1}), base::EDatabaseError);
    EXPECT_THROW(c.image.clear(), base::EDatabaseError);
    EXPECT_EQ("a", c.name.asString());
    EXPECT_EQ("5 Bytes", c.size.displayText());
    EXPECT_EQ("(BLOB)", c.image.displayText());
    EXPECT_FALSE(c.table.modified());

    Catalogue closed;
    EXPECT_EQ("(Blob)", closed.image.displayText());
    EXPECT_EQ("", closed.name.displayText());
    EXPECT_EQ("", closed.size.displayText());
}

TEST(StringField, TextIsCutToItsSizeOnACharacterBoundary) {
    const std::string a253(253, 'a'), a254(254, 'a');
    // The replacement character takes 3 bytes in UTF-8, so 85 of them fill the 255 bytes of the
    // field exactly.
    const auto replacements = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "\xEF\xBF\xBD";
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
    };
    // The limit counts bytes. After 254 letters a two-byte character would end at 256 and is
    // dropped whole; after 253 it ends at exactly 255 and stays, and the z behind it goes. Each
    // byte of a malformed sequence becomes a replacement of its own: C0 AF gives two, ED A0 80
    // three, F5 one. The cut applies after replacement, as the last case shows: 253 letters and
    // one bad byte become 256 bytes, so the replacement is dropped.
    const std::vector<Case> cases = {
        {"Short", "C:\\Immagini\\gatto.bmp", "C:\\Immagini\\gatto.bmp"},
        {"Empty", "", ""},
        {"Exactly255", std::string(255, 'x'), std::string(255, 'x')},
        {"300Characters", std::string(300, 'x'), std::string(255, 'x')},
        {"TwoByteCharacterAcrossTheLimit", a254 + "\xC3\xA8", a254},
        {"TwoByteCharacterAtTheLimit", a253 + "\xC3\xA8" + "z", a253 + "\xC3\xA8"},
        {"ThreeByteCharacterAcrossTheLimit", a253 + "\xE2\x82\xAC", a253},
        {"FourByteCharacterAcrossTheLimit", a253 + "\xF0\x9F\x90\xB1", a253},
        // Whatever the caller passes, a stored name is well-formed UTF-8 without a zero byte.
        {"NotUtf8", std::string(300, '\x80'), replacements(85)},
        {"ZeroByteEndsTheName", std::string("C:\\a\0b.bmp", 9), "C:\\a"},
        {"InvalidSequencesInside",
         "a\xC0\xAF"
         "b\xED\xA0\x80"
         "c\xF5",
         "a" + replacements(2) + "b" + replacements(3) + "c" + replacements(1)},
        {"CutInsideACharacter", "caf\xC3", "caf" + replacements(1)},
        {"ReplacementsCutAtTheLimit", a253 + "\xFF", a253},
    };
    Inserting t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.name.setAsString(c.text);
        EXPECT_EQ(c.stored, t.name.asString());
        EXPECT_EQ(c.stored, t.name.displayText());
        EXPECT_FALSE(t.name.isNull());
    }
}

TEST(StringField, TheColumnsFormDecidesHowTextIsStored) {
    // A FixedChar column of 6 bytes is padded with zero bytes; a WIDTH of 4 limits a varying one.
    const Bytes columns =
        packet({imageColumn(), column("Name", 6, 0x09), sizeColumn()}, {Bytes{0, 5, 'a', 'b', 0, 0, 0, 0}});
    // The record's only value is the Name: ab and four zero bytes of padding, which are not part
    // of the text read.
    Catalogue fixed;
    fixed.open(columns);
    EXPECT_EQ("ab", fixed.name.asString());
    fixed.table.edit();
    fixed.name.setAsString("abcdefgh");
    EXPECT_EQ("abcdef", fixed.name.asString());
    fixed.table.post();
    const Bytes written = fixed.table.dataPacket();
    // Size has no value and takes no bytes, so the six bytes of the Name end the packet.
    EXPECT_EQ(Bytes({'a', 'b', 'c', 'd', 'e', 'f'}), Bytes(written.end() - 6, written.end()));

    Catalogue narrow;
    // The 2 is the size of the length prefix here, not a limit on the text; the limit comes from
    // WIDTH, so abcdefgh is cut to abcd.
    narrow.open(packet({imageColumn(), column("Name", 2, 0x49, {property("WIDTH", 2, 0x02, {4, 0})}), sizeColumn()}));
    narrow.table.insert();
    narrow.name.setAsString("abcdefgh");
    EXPECT_EQ("abcd", narrow.name.asString());
}

TEST(Fields, TheStartOfTheDisplayTextIsCutOnACharacterBoundary) {
    // A name of a column declared wider than 255 bytes, with a 4-byte length: 1 MB of it.
    std::string name = "caf\xC3\xA8/" + std::string(1 << 20, 'x');
    Bytes record = {0, 5};
    // The name is 6 + 1,048,576 bytes, more than a 2-byte length can express. The WIDTH below,
    // read with its low byte first, is 16,777,216, so it does not limit the name.
    put(record, lengthThen(text(name), 4));
    Catalogue wide;
    wide.open(packet({imageColumn(), column("Name", 4, 0x49, {property("WIDTH", 4, 0x02, {0, 0, 0, 1})}), sizeColumn()},
                     {record}));
    struct Case {
        std::size_t maxBytes;
        std::string start;
    };
    // The accented e occupies the fourth and fifth bytes: a limit of 4 would split it and gives
    // caf, a limit of 5 takes it in.
    for (const Case& c :
         {Case{0, ""}, Case{3, "caf"}, Case{4, "caf"}, Case{5, "caf\xC3\xA8"}, Case{7, "caf\xC3\xA8/x"}}) {
        SCOPED_TRACE(c.maxBytes);
        EXPECT_EQ(c.start, wide.name.displayTextStart(c.maxBytes));
    }
    EXPECT_EQ(name, wide.name.displayTextStart(SIZE_MAX));
    EXPECT_EQ("(Bl", wide.image.displayTextStart(3));
    EXPECT_EQ("", wide.size.displayTextStart(100));
}

TEST(BlobField, BytesAndDisplayText) {
    Inserting t;
    EXPECT_EQ("(Blob)", t.image.displayText());
    t.image.setBytes({'B', 'M', 0, 1});
    EXPECT_EQ("(BLOB)", t.image.displayText());
    EXPECT_EQ(Bytes({'B', 'M', 0, 1}), Bytes(t.image.bytes().begin(), t.image.bytes().end()));
    const SharedBytes kept = t.image.value();
    t.image.clear();
    EXPECT_TRUE(t.image.isNull());
    EXPECT_EQ("(Blob)", t.image.displayText());
    EXPECT_EQ(4u, kept.size());  // a value handed out stays valid
    t.table.post();
    // A record without values adds two bytes to the empty packet: none of the three columns writes
    // a length or data.
    EXPECT_EQ(TClientDataSet::initialPacket().size() + 2, t.table.dataPacket().size());  // stored as no value

    // A blob of zero bytes read from a packet is no value either, and is written back as it was.
    Catalogue c;
    const Bytes zeroLength = packet(catalogueColumns(), {catalogueRecord(Bytes{}, "a", 1)});
    c.open(zeroLength);
    EXPECT_TRUE(c.image.isNull());
    EXPECT_EQ("(Blob)", c.image.displayText());
    // A zero length and a missing value look the same through the field, but the table has to keep
    // them apart to write the same packet back.
    EXPECT_EQ(zeroLength, c.table.dataPacket());
}

TEST(Fields, KindsAndAlignments) {
    Catalogue c;
    EXPECT_STREQ("Blob", c.image.kindName());
    EXPECT_STREQ("String", c.name.kindName());
    EXPECT_STREQ("LargeInt", c.size.kindName());
    EXPECT_EQ(Alignment::Left, c.image.alignment());
    EXPECT_EQ(Alignment::Left, c.name.alignment());
    EXPECT_EQ(Alignment::Right, c.size.alignment());
    EXPECT_EQ(10, c.image.displayWidth());
}

// Binding by the column's kind: the kind names and which of them suit each field.
TEST(Fields, ColumnsBindByKind) {
    struct Case {
        const char* kind;
        Bytes column;  // named X; the test renames it for each field
        bool image, name, size;
    };
    const auto subtype = [](const char* value) {
        return std::vector<Bytes>{property("SUBTYPE", 2, 0x49, lengthThen(text(value), 2))};
    };
    // The code in the third argument does not settle the kind alone. The size counts, as 0x01 is
    // SmallInt at 2 bytes, LargeInt at 8 and Unknown at 3, and for 0x4B with 4 bytes the SUBTYPE
    // decides.
    const std::vector<Case> cases = {
        {"SmallInt", column("X", 2, 0x01), false, false, false},
        {"Integer", column("X", 4, 0x01), false, false, false},
        {"LargeInt", column("X", 8, 0x01), false, false, true},
        {"Unknown", column("X", 3, 0x01), false, false, false},
        {"Word", column("X", 2, 0x02), false, false, false},
        {"String", column("X", 2, 0x49), false, true, false},
        {"FixedChar", column("X", 20, 0x09), false, true, false},
        {"Blob", column("X", 4, 0x4B, subtype("Binary")), true, false, false},
        {"Memo", column("X", 4, 0x4B, subtype("Text")), true, false, false},
        {"Graphic", column("X", 4, 0x4B, subtype("Graphic")), true, false, false},
        {"Unknown", column("X", 4, 0x4B, subtype("Other")), false, false, false},
        {"VarBytes", column("X", 2, 0x4B), false, false, false},
        {"Bytes", column("X", 16, 0x0B), false, false, false},
        {"Unknown", column("X", 4, 0x05), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Swaps one column of the valid three for the case's column, so a failed open can have
        // only that column as its cause.
        const auto withColumnAs = [&](const std::string& field) {
            std::vector<Bytes> columns = catalogueColumns();
            Bytes renamed = c.column;
            // The first two bytes of the case's column are its name X; putName writes the field's
            // name in front of what is left.
            renamed.erase(renamed.begin(), renamed.begin() + 2);
            Bytes named;
            putName(named, field);
            put(named, renamed);
            columns[field == "Image" ? 0 : field == "Name" ? 1 : 2] = named;
            return packet(columns);
        };
        const std::vector<std::tuple<std::string, std::string, bool>> fields = {
            {"Image", "Blob", c.image}, {"Name", "String", c.name}, {"Size", "LargeInt", c.size}};
        for (const auto& [field, expecting, suits] : fields) {
            Catalogue catalogue;
            catalogue.table.setData(SharedBytes(withColumnAs(field)));
            // Whether open() returns or throws, the result is checked against suits, so a column
            // wrongly accepted fails the test just like one wrongly refused.
            try {
                catalogue.table.open();
                EXPECT_TRUE(suits) << field;
            } catch (const base::EDatabaseError& error) {
                EXPECT_FALSE(suits) << field;
                EXPECT_EQ("ClientDataSet1: Type mismatch for field '" + field + "', expecting: " + expecting +
                              " actual: " + c.kind,
                          error.message());
            }
        }
    }
}

}  // namespace
}  // namespace catalogue::test
