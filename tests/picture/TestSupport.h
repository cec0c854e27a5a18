/*
 * Gives the bitmap tests their inputs and the results to expect. Inputs come from fixture files on
 * disk, from slices of one packed file, or from BMP data assembled in memory by a chained builder.
 * Expected results are either hashes of decoded pixels read from a text list, or outcome strings
 * in the form that a test builds from a decode. Decoded bitmaps are flattened into plain byte or
 * pixel vectors, so that they can be hashed or compared whole. Builder and expectation share one
 * grey formula, and the two copies of it must stay equal.
 */
#pragma once

// Fixtures and small tools shared by the picture tests.

#include <climits>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/Bitmap.h"

namespace picture_test {

using Bytes = std::vector<std::uint8_t>;

// VIMBROLA_TEST_DATA has to be defined by the build as a directory without a trailing slash, since
// the slash is added here.
inline std::string dataPath(const std::string& relative) { return std::string(VIMBROLA_TEST_DATA) + "/" + relative; }

// Throws when the file cannot be opened, so that a missing fixture is not mistaken for empty
// input; a file that is really empty gives an empty vector.
inline Bytes readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are; text mode would translate line ends on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read fixture " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// 64-bit FNV-1a: the XOR comes before the multiplication, and the product wraps modulo 2^64.
// Swapping the two steps gives a different hash, which would no longer match the stored
// references. Empty input returns the starting value.
inline std::uint64_t fnv1a64(const Bytes& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// R, G, B bytes of every pixel, top row first: the form of the references.
inline Bytes rgbBytes(const picture::Bitmap& bitmap) {
    Bytes rgb;
    rgb.reserve(static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 3);
    // One row buffer serves the whole picture, because each call below overwrites all of its width
    // pixels.
    std::vector<std::uint32_t> row(static_cast<std::size_t>(bitmap.width()));
    for (int y = 0; y < bitmap.height(); ++y) {
        bitmap.rowToArgb32(y, 0, bitmap.width(), row.data());
        for (std::uint32_t pixel : row) {
            // The casts keep the low 8 bits and the alpha byte is dropped: 0xFF102030 is stored as
            // 0x10, 0x20, 0x30.
            rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
            rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
            rgb.push_back(static_cast<std::uint8_t>(pixel));
        }
    }
    return rgb;
}

// Like rgbBytes, but keeps whole pixels with their alpha. Each row is written straight to its
// place, row y starting at index y * width, so the result has no gaps between rows.
inline std::vector<std::uint32_t> argbPixels(const picture::Bitmap& bitmap) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(bitmap.width()) * bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y)
        bitmap.rowToArgb32(y, 0, bitmap.width(), pixels.data() + static_cast<std::size_t>(y) * bitmap.width());
    return pixels;
}

// One image whose pixels ImageMagick's convert decoded (references.txt, made by make_references.py).
struct Reference {
    // For a picture that is not "generated", this is also its path below bmpsuite/.
    std::string name;
    Bytes bytes;
    int width = 0;
    int height = 0;
    // fnv1a64 over what rgbBytes returns, so it covers neither alpha nor the picture's dimensions.
    std::uint64_t rgbHash = 0;
};

// Returns the references whose first field equals source, in file order. A "generated" line holds
// kind, name, offset, length, width, height and hash; other lines leave out offset and length, as
// their bytes come from a file of their own. If references.txt cannot be opened the list is empty,
// so a caller has to check for that, as expectMatchesImageMagick does.
inline std::vector<Reference> loadReferences(const std::string& source) {
    // Read once, ahead of the loop, because the generated pictures are slices of it. The file must
    // exist even when another source is asked for.
    const Bytes pack = readFile(dataPath("generated.pack"));
    std::ifstream in(dataPath("references.txt"));
    std::vector<Reference> references;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        Reference reference;
        fields >> kind >> reference.name;
        // Skipping here, before any bytes are fetched, means that pictures of the other kinds need
        // not be present.
        if (kind != source) continue;
        if (kind == "generated") {
            std::size_t offset = 0;
            std::size_t length = 0;
            fields >> offset >> length;
            // Takes the half-open range from offset to offset + length; both ends must lie inside
            // the pack.
            reference.bytes.assign(pack.begin() + static_cast<std::ptrdiff_t>(offset),
                                   pack.begin() + static_cast<std::ptrdiff_t>(offset + length));
        } else {
            reference.bytes = readFile(dataPath("bmpsuite/" + reference.name));
        }
        std::string hash;
        fields >> reference.width >> reference.height >> hash;
        // The hash is written in hexadecimal. A line without one makes stoull throw, so a damaged
        // list stops the test instead of comparing with 0.
        reference.rgbHash = std::stoull(hash, nullptr, 16);
        references.push_back(std::move(reference));
    }
    return references;
}

// bitmap_decoder_test.cpp has a table with one expected outcome for each of these files and checks
// that both lists have the same length, so a name added here needs a row there.
inline const char* kBadSuiteFiles[] = {
    "badbitcount.bmp",   "badbitssize.bmp",    "baddens1.bmp",  "baddens2.bmp",   "badfilesize.bmp",
    "badheadersize.bmp", "badpalettesize.bmp", "badplanes.bmp", "badrle.bmp",     "badrle4.bmp",
    "badrle4bis.bmp",    "badrle4ter.bmp",     "badrlebis.bmp", "badrleter.bmp",  "badwidth.bmp",
    "pal8badindex.bmp",  "reallybig.bmp",      "rgb16-880.bmp", "rletopdown.bmp", "shortfile.bmp",
};

// Builds BMP bytes field by field, for inputs that no writer would make.
class BmpBytes {
public:
    // Takes int so that literals such as 0xFF or 'B' need no cast inside the braces; only the low
    // 8 bits are kept. Like the other adders it returns the builder itself, so calls can be
    // chained in file order.
    BmpBytes& u8(std::initializer_list<int> values) {
        for (int v : values) bytes_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first, as BMP stores its numbers: 0x1234 becomes 0x34, 0x12. Bits above the low 16
    // are dropped.
    BmpBytes& u16(std::uint32_t v) { return u8({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)}); }
    BmpBytes& u32(std::uint32_t v) {
        return u8({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
                   static_cast<int>(v >> 24)});
    }
    // The conversion to unsigned keeps the two's complement bits, so -2 is written as FE FF FF FF.
    BmpBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    BmpBytes& zeros(std::size_t count) {
        bytes_.insert(bytes_.end(), count, 0);
        return *this;
    }
    BmpBytes& append(const Bytes& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    // "BM", sizes that the decoder does not read.
    BmpBytes& fileHeader() { return u8({'B', 'M'}).u32(0).u32(0).u32(0); }
    // A 40-byte info header.
    // clang-format off
    BmpBytes& info(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression = 0,
                   std::uint32_t imageSize = 0, std::uint32_t colours = 0, std::uint32_t planes = 1) {
        // After the planes, bits, compression and image size come the two resolutions, the colour
        // count and the number of important colours. Nothing is checked or corrected here, which
        // is what lets a test write 0 planes, a negative width or a false image size.
        return u32(40).i32(width).i32(height).u16(planes).u16(static_cast<std::uint32_t>(bits)).u32(compression)
            .u32(imageSize).i32(0).i32(0).u32(colours).u32(0);
    }
    // The 12-byte header holds 16-bit dimensions and neither a compression nor a colour count. Its
    // colour table has 3-byte entries, so pair it with greyTable(count, 3).
    BmpBytes& core(int width, int height, int bits) {
        return u32(12).u16(static_cast<std::uint32_t>(width)).u16(static_cast<std::uint32_t>(height)).u16(1)
            .u16(static_cast<std::uint32_t>(bits));
    }
    // clang-format on
    // `count` colour entries: entry i is grey level i * 16 + 1 (so index 0 is not black).
    BmpBytes& greyTable(int count, int entrySize = 4) {
        for (int i = 0; i < count; ++i) {
            // The level wraps at 256, so entry 16 (257 & 0xFF = 1) equals entry 0 and only the
            // first 16 greys differ. Pixel tests should tell apart indices below 16 only.
            const int level = (i * 16 + 1) & 0xFF;
            u8({level, level, level});
            // Tables behind an info header have a fourth byte in each entry; 3-byte core entries
            // do not.
            if (entrySize == 4) u8({0});
        }
        return *this;
    }
    Bytes bytes() const { return bytes_; }
    // Lets a finished chain stand where Bytes is expected, as in the case tables below, without a
    // call to bytes().
    operator Bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

struct HostileCase {
    const char* name;
    Bytes bytes;
    std::string expected;  // the decoder's outcome: "decodes WxHxBPP", or the error's class and message
};

// These strings follow the "class: message" form that outcome() in bitmap_decoder_test.cpp builds,
// so a change to the decoder's wording has to be repeated here.
inline const std::string kReadError = "EReadError: Stream read error";
// Used whole for refusals without detail, and as the start of messages that go on with ": " and a
// reason.
inline const std::string kNotValid = "EInvalidGraphic: Bitmap image is not valid";

// Wraps run-length data in a complete file: compression 1, an image size equal to the stream's
// length, and 16 greys. Indices 0 to 15 therefore have a colour of their own, while larger ones
// lie beyond the table.
inline Bytes rle8(int width, int height, const Bytes& stream) {
    return BmpBytes()
        .fileHeader()
        .info(width, height, 8, 1, static_cast<std::uint32_t>(stream.size()), 16)
        .greyTable(16)
        .append(stream);
}

// The same for 4 bits per pixel, where compression is 2 and the 16 greys cover every possible
// index.
inline Bytes rle4(int width, int height, const Bytes& stream) {
    return BmpBytes()
        .fileHeader()
        .info(width, height, 4, 2, static_cast<std::uint32_t>(stream.size()), 16)
        .greyTable(16)
        .append(stream);
}

// Malformed and hostile data: refused with a message, or decoded, never a crash or a huge allocation.
inline std::vector<HostileCase> hostileInputs() {
    const std::string cutHeader = kNotValid + ": the data ends inside its 40-byte header";
    // The byte count follows this prefix: 3,000,000 pixels of 3 bytes times 2,000,000 rows is
    // 18,000,000,000,000. The limit is 2^30 bytes, so 30000 x 30000 at 8 bits (900,000,000) passes
    // and 40000 x 40000 (1,600,000,000) does not. The INT32_MAX square at 32 bits needs slightly
    // less than 2^64 bytes, a number that fits an unsigned 64-bit integer but not a signed one.
    const std::string tooLarge = "EInvalidGraphic: Bitmap image is too large: ";
    return {
        {"no bytes", {}, "decodes 0x0x0"},
        {"one byte", {'B'}, kReadError},
        {"13 bytes", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kReadError},
        {"not BM", BmpBytes().u8({'M', 'B'}).zeros(12).info(1, 1, 24).zeros(4), kNotValid},
        {"graphic header in front", BmpBytes().u8({1, 0, 0, 1, 62, 0, 0, 0}).fileHeader().info(1, 1, 24).zeros(4),
         kNotValid},
        {"file header only", BmpBytes().fileHeader(), kNotValid + ": the data ends inside the bitmap header"},
        {"cut inside the header length", BmpBytes().fileHeader().u8({40, 0}),
         kNotValid + ": the data ends inside the bitmap header"},
        {"cut inside the info header", BmpBytes().fileHeader().u32(40).i32(1).i32(1), cutHeader},
        {"cut inside the core header", BmpBytes().fileHeader().u32(12).u16(1).u16(1),
         kNotValid + ": the data ends inside its 12-byte header"},
        {"header length 0", BmpBytes().fileHeader().u32(0).zeros(60), kNotValid + ": unknown header length 0"},
        {"header length 11", BmpBytes().fileHeader().u32(11).zeros(60), kNotValid + ": unknown header length 11"},
        {"header length 13", BmpBytes().fileHeader().u32(13).zeros(60), kNotValid + ": unknown header length 13"},
        {"header length 39", BmpBytes().fileHeader().u32(39).zeros(60), kNotValid + ": unknown header length 39"},
        {"header length 0xFFFFFFFF", BmpBytes().fileHeader().u32(0xFFFFFFFF).zeros(60),
         kNotValid + ": the data ends inside its 4294967295-byte header"},
        {"planes 0", BmpBytes().fileHeader().info(1, 1, 24, 0, 0, 0, 0).zeros(4), kNotValid},
        {"width 0", BmpBytes().fileHeader().info(0, 5, 24), "decodes 0x5x24"},
        {"height 0", BmpBytes().fileHeader().info(5, 0, 24), "decodes 5x0x24"},
        {"negative width", BmpBytes().fileHeader().info(-1, 1, 24).zeros(4), kNotValid},
        {"negative height is top-down", BmpBytes().fileHeader().info(1, -2, 24).zeros(8), "decodes 1x2x24"},
        {"height INT32_MIN", BmpBytes().fileHeader().info(1, INT32_MIN, 24).zeros(8), kNotValid},
        {"3,000,000 x 2,000,000 at 24 bits", BmpBytes().fileHeader().info(3000000, 2000000, 24).zeros(8),
         tooLarge +
             "3000000 x 2000000 at 24 bits per pixel needs 18000000000000 bytes, at most 1073741824 are allowed"},
        {"536,870,912 wide at 32 bits", BmpBytes().fileHeader().info(536870912, 1, 32).zeros(8),
         tooLarge + "536870912 x 1 at 32 bits per pixel needs 2147483648 bytes, at most 1073741824 are allowed"},
        {"width x height overflowing 64 bits", BmpBytes().fileHeader().info(INT32_MAX, INT32_MAX, 32).zeros(8),
         tooLarge + "2147483647 x 2147483647 at 32 bits per pixel needs 18446744056529682436 bytes, at most "
                    "1073741824 are allowed"},
        {"0 bits per pixel", BmpBytes().fileHeader().info(1, 1, 0).zeros(4),
         kNotValid + ": 0 bits per pixel are not supported"},
        {"2 bits per pixel", BmpBytes().fileHeader().info(1, 1, 2).zeros(4),
         kNotValid + ": 2 bits per pixel are not supported"},
        {"3 bits per pixel", BmpBytes().fileHeader().info(1, 1, 3).zeros(4),
         kNotValid + ": 3 bits per pixel are not supported"},
        {"30000 bits per pixel", BmpBytes().fileHeader().info(1, 1, 30000).zeros(4),
         kNotValid + ": 30000 bits per pixel are not supported"},
        {"300 colour entries", BmpBytes().fileHeader().info(1, 1, 8, 0, 0, 300).greyTable(300),
         kNotValid + ": it declares 300 colour table entries, at most 256 are allowed"},
        {"305,402,420 colour entries", BmpBytes().fileHeader().info(1, 1, 8, 0, 0, 305402420).zeros(64),
         kNotValid + ": it declares 305402420 colour table entries, at most 256 are allowed"},
        {"cut inside the masks", BmpBytes().fileHeader().info(1, 1, 16, 3).u32(0xF800).u32(0x7E0), kReadError},
        {"cut inside the colour table", BmpBytes().fileHeader().info(1, 1, 8, 0, 0, 4).greyTable(3).zeros(2),
         kReadError},
        {"cut inside the default colour table", BmpBytes().fileHeader().info(1, 1, 4).greyTable(15), kReadError},
        {"cut inside the core colour table", BmpBytes().fileHeader().core(1, 1, 1).greyTable(1, 3).zeros(2),
         kReadError},
        {"cut inside the pixels", BmpBytes().fileHeader().info(4, 4, 24).zeros(5), "decodes 4x4x24"},
        {"no pixel data at all", BmpBytes().fileHeader().info(4, 4, 8, 0, 0, 2).greyTable(2), "decodes 4x4x8"},
        {"bit-fields at 24 bits", BmpBytes().fileHeader().info(1, 1, 24, 3).zeros(16), kNotValid},
        {"bit-fields at 8 bits", BmpBytes().fileHeader().info(1, 1, 8, 3, 0, 1).greyTable(1).zeros(4), kNotValid},
        {"bit-fields, 44-byte header without masks",
         BmpBytes().fileHeader().u32(44).i32(1).i32(1).u16(1).u16(16).u32(3).zeros(24).zeros(4), kNotValid},
        {"masks all zero", BmpBytes().fileHeader().info(1, 1, 32, 3).u32(0).u32(0).u32(0).zeros(4), "decodes 1x1x32"},
        {"JPEG compression", BmpBytes().fileHeader().info(1, 1, 24, 4).zeros(8), kNotValid},
        {"PNG compression", BmpBytes().fileHeader().info(1, 1, 24, 5).zeros(8), kNotValid},
        {"alpha bit-fields compression", BmpBytes().fileHeader().info(1, 1, 32, 6).zeros(20), kNotValid},
        {"compression 0xFFFFFFFF", BmpBytes().fileHeader().info(1, 1, 24, 0xFFFFFFFF).zeros(8), kNotValid},
        {"RLE8 at 4 bits", BmpBytes().fileHeader().info(1, 1, 4, 1).greyTable(16).u8({0, 1}), kNotValid},
        {"RLE4 at 8 bits", BmpBytes().fileHeader().info(1, 1, 8, 2).greyTable(256).u8({0, 1}), kNotValid},
        {"RLE with a negative height", BmpBytes().fileHeader().info(2, -2, 8, 1, 0, 1).greyTable(1).u8({0, 1}),
         kNotValid},
        {"RLE run past the row and the image", rle8(2, 2, {255, 3, 255, 4, 0, 1}), "decodes 2x2x8"},
        {"RLE delta past the row and the image", rle8(2, 2, {0, 2, 200, 200, 1, 5, 0, 1}), "decodes 2x2x8"},
        {"RLE absolute run cut short", rle8(4, 1, {0, 200, 1, 2}), "decodes 4x1x8"},
        {"RLE4 absolute run cut short", rle4(4, 1, {0, 201, 0x12}), "decodes 4x1x4"},
        {"RLE ending inside an escape", rle8(4, 1, {2, 1, 0}), "decodes 4x1x8"},
        {"RLE ending inside a delta", rle8(4, 1, {2, 1, 0, 2, 1}), "decodes 4x1x8"},
        {"RLE without pixel data", rle8(4, 2, {}), "decodes 4x2x8"},
        {"tiny RLE declaring 30000 x 30000", rle8(30000, 30000, {255, 7, 0, 0, 0, 2, 5, 200, 3, 9, 0, 1}),
         "decodes 30000x30000x8"},
        {"tiny RLE declaring 40000 x 40000", rle8(40000, 40000, {0, 1}),
         tooLarge + "40000 x 40000 at 8 bits per pixel needs 1600000000 bytes, at most 1073741824 are allowed"},
    };
}

// A 24-bit picture of width x height whose pixel bytes follow a pattern, for tests of what reading it
// piece by piece reads.
inline Bytes patternedBitmapFile(int width, int height) {
    Bytes blob = BmpBytes().fileHeader().info(width, height, 24).bytes();
    const std::size_t header = blob.size();
    // Rows are laid end to end without padding; a width that is a multiple of 4 needs none, as 4
    // pixels take 12 bytes.
    blob.resize(header + static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    // The index counts from the start of the file, header included. With the 54 header bytes the
    // first pixel bytes are 54 / 7 = 7, 7, then 8; the value changes every 7 bytes and repeats
    // after 7 * 256 = 1792.
    for (std::size_t i = header; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i / 7);
    return blob;
}

// The opaque pixel expected for entry `index` of greyTable, by the same formula: index 2 gives
// level 33, so 0xFF212121. Index 0 gives 0xFF010101, which differs from the black used for indices
// beyond the table.
inline std::uint32_t grey(int index) {
    const auto level = static_cast<std::uint32_t>((index * 16 + 1) & 0xFF);
    return 0xFF000000u | level << 16 | level << 8 | level;
}

}  // namespace picture_test
