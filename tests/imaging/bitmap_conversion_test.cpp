// The conversion of images that Qt reads into bitmaps, and the loading of picture files of every
// format, against Qt's own decode of the same bytes.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImageFiles.h"
#include "base/Exception.h"
#include "imaging/BitmapConversion.h"
#include "imaging/ImageFile.h"
#include "picture/Bitmap.h"
#include "picture/BitmapWriter.h"

namespace {

namespace fs = std::filesystem;
using imaging_testing::Bytes;
using imaging_testing::encoded;
using imaging_testing::patternImage;

// The size is passed explicitly, so zero bytes inside the file don't end the array early, and
// QByteArray copies the data, so the result doesn't depend on `bytes` staying alive.
QByteArray byteArrayOf(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Takes the path under test. No format name is given, so Qt goes by the content, and
// auto-transform is not set here, unlike in qtDecode: any turn in the result has to come from
// readBitmap.
std::optional<picture::Bitmap> converted(const Bytes& file) {
    QByteArray data = byteArrayOf(file);
    // QBuffer refers to `data` without copying it, so `data` must be declared first and outlive
    // both the buffer and the reader.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return imaging::readBitmap(reader);
}

// Qt's own decode, turned as the file says, in non-premultiplied 0xAARRGGBB.
QImage qtDecode(const Bytes& file) {
    QByteArray data = byteArrayOf(file);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Qt leaves this off by default; without it the reference would stay unturned for orientations
    // 2 to 8.
    reader.setAutoTransform(true);
    // One common layout lets grey, paletted and 16-bit images be compared alike. A failed read
    // gives a null image of size 0 x 0, which the size checks in expectSamePixels then report.
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// Every pixel of `bitmap` (24 or 32 bits) equals `image`'s, alpha included at 32 bits.
void expectSamePixels(const picture::Bitmap& bitmap, const QImage& image) {
    ASSERT_EQ(bitmap.width(), image.width());
    ASSERT_EQ(bitmap.height(), image.height());
    const int bytesPerPixel = bitmap.bitsPerPixel() / 8;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint8_t* pixel = bitmap.row(y) + x * bytesPerPixel;
            // A 24-bit bitmap has no alpha byte, so it matches only where the image is fully
            // opaque.
            const std::uint32_t alpha = bytesPerPixel == 4 ? pixel[3] : 255;
            // Bytes lie blue, green, red, alpha: 10 20 30 (hex) at 24 bits become 0xFF302010.
            const std::uint32_t value =
                alpha << 24 | std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
            ASSERT_EQ(value, image.pixel(x, y)) << "at " << x << ", " << y;
        }
    }
}

// The sides differ, 7 x 5, so a quarter turn shows in the height. JPEG loses detail, but both
// sides decode the same bytes, so exact equality still holds.
TEST(BitmapConversion, EveryExifOrientationIsAppliedAsQtAppliesIt) {
    const Bytes plain = encoded(patternImage(7, 5, false), "jpeg", 95);
    // withExifOrientation inserts after the first two bytes, so it needs a file that was really
    // written.
    ASSERT_FALSE(plain.empty());
    for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(int{orientation});
        const Bytes file = imaging_testing::withExifOrientation(plain, orientation);
        const std::optional<picture::Bitmap> bitmap = converted(file);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->bitsPerPixel(), 24);
        // 5 to 8 turn the picture a quarter: it stands 7 high.
        EXPECT_EQ(bitmap->height(), orientation >= 5 ? 7 : 5);
        expectSamePixels(*bitmap, qtDecode(file));
    }
}

TEST(BitmapConversion, TheDepthKeepsThePictureExactly) {
    QImage grey(6, 4, QImage::Format_Grayscale8);
    // The greys run from 0 to 5 * 40 + 3 = 203 and so fit a byte.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) grey.scanLine(y)[x] = static_cast<uchar>(x * 40 + y);
    QImage paletted = patternImage(6, 4, false).convertToFormat(QImage::Format_Indexed8);
    // One table entry with alpha 0 is what makes this case expect 32 bits instead of 24.
    paletted.setColor(0, qRgba(0, 0, 0, 0));
    struct Case {
        const char* what;
        Bytes file;
        int bitsPerPixel;
    };
    const std::vector<Case> cases = {
        {"opaque PNG", encoded(patternImage(6, 4, false), "png"), 24},
        {"PNG with alpha", encoded(patternImage(6, 4, true), "png"), 32},
        {"grey PNG", encoded(grey, "png"), 24},
        {"paletted PNG with a transparent colour", encoded(paletted, "png"), 32},
        {"16 bits a channel", encoded(patternImage(6, 4, true).convertToFormat(QImage::Format_RGBA64), "png"), 32},
        {"lossless WebP with alpha", encoded(patternImage(6, 4, true), "webp", 100), 32},
        {"TIFF", encoded(patternImage(6, 4, false), "tiff"), 24},
        {"PPM", encoded(patternImage(6, 4, false), "ppm"), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `encoded` returns nothing for a format Qt cannot write, so a missing image plugin stops
        // the test here, under the case's name.
        ASSERT_FALSE(c.file.empty());
        const std::optional<picture::Bitmap> bitmap = converted(c.file);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->bitsPerPixel(), c.bitsPerPixel);
        expectSamePixels(*bitmap, qtDecode(c.file));
    }
}

// The PNG declares 20000 x 20000 pixels, 1.6 billion bytes at 4 each, but carries none, so the
// refusal can only rest on the declared size. Bytes without a known signature, or a GIF signature
// with nothing after it, give an empty optional and no exception.
TEST(BitmapConversion, AHugeImageIsRefusedByItsHeaderAndNoImageIsNone) {
    try {
        (void)converted(imaging_testing::pngHeaderOnly(20000, 20000));
        FAIL() << "no error";
    } catch (const base::EInvalidGraphic& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Bitmap image is too large")) << error.what();
    }
    EXPECT_FALSE(converted(Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(converted(imaging_testing::bytesOf("GIF89a")));
}

// Gives each test a directory of its own, named after the test, and removes it afterwards even
// when an ASSERT ended the test early.
class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vimbrola-imaging-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream closes as the function returns, so the content is flushed before the caller opens
    // the path. Binary mode keeps newline bytes unchanged on Windows.
    std::string file(const std::string& name, const Bytes& content) const {
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        return path.string();
    }

    fs::path dir_;
};

TEST_F(ImageFileTest, EachFileGoesToItsReader) {
    const QImage opaque = patternImage(5, 3, false);
    // A BMP keeps its own depth and colour table, whatever name Qt would read it by.
    const QImage indexed = opaque.convertToFormat(QImage::Format_Indexed8);
    const Bytes bmp = encoded(indexed, "bmp");
    const picture::Picture bitmap = imaging::loadPictureFile(file("indexed.BMP", bmp));
    ASSERT_GT(bmp.size(), 28u);
    // Offset 28 is the low byte of the BMP's bits per pixel: 14 bytes of file header, then 14 into
    // the info header. At most 8 confirms that Qt wrote a colour table, so a conversion to 24 bits
    // would show in the next check.
    EXPECT_LE(bmp[28], 8);
    EXPECT_EQ(bitmap.bitmap().bitsPerPixel(), bmp[28]);

    // A file named for one format and holding another is read for what it holds.
    const picture::Picture misnamed = imaging::loadPictureFile(file("photo.jpg", encoded(opaque, "png")));
    // PNG is lossless, so the source picture itself serves as the reference.
    expectSamePixels(misnamed.bitmap(), opaque.convertToFormat(QImage::Format_ARGB32));

    // None of these paths exist: the name alone decides, in either letter case, and a dot in a
    // folder's name doesn't count as an extension.
    EXPECT_TRUE(imaging::isConvertedImageFile("a/B.PNG"));
    EXPECT_TRUE(imaging::isConvertedImageFile("photo.jpeg"));
    EXPECT_FALSE(imaging::isConvertedImageFile("picture.bmp"));
    EXPECT_FALSE(imaging::isConvertedImageFile("folder.png/file"));
    for (const char* format : {"gif", "jpeg", "jpg", "png", "tif", "tiff", "webp"}) {
        SCOPED_TRACE(format);
        EXPECT_TRUE(imaging::isConvertedImageFile(std::string("x.") + format));
    }

    struct Failure {
        std::string name;
        std::optional<Bytes> content;  // none: a folder of that name
        std::string message;
    };
    // One case for each stage of loading: an extension that is refused, a path that cannot be
    // opened as a file, and a known extension over empty content.
    const std::vector<Failure> failures = {
        {"drawing.svg", imaging_testing::bytesOf("<svg xmlns='http://www.w3.org/2000/svg'/>"),
         "Unknown picture file extension (.svg)"},
        {"folder.png", std::nullopt, "Cannot open file " + (dir_ / "folder.png").string()},
        {"nothing.webp", Bytes{}, "Image is not valid: Unsupported image format"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        std::string path = (dir_ / failure.name).string();
        if (failure.content)
            file(failure.name, *failure.content);
        else
            fs::create_directory(path);
        try {
            (void)imaging::loadPictureFile(path);
            // Unlike FAIL, this doesn't leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const base::Exception& error) {
            EXPECT_EQ(std::string(error.what()), failure.message);
        }
    }
}

}  // namespace
