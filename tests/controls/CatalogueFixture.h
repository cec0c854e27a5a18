#pragma once

// A catalogue table with the window's three fields, open on the initial packet, and BMP bytes made
// on the spot for its pictures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CatalogueTableFixture.h"
#include "catalogue/TClientDataSet.h"
#include "catalogue/TDataSource.h"

struct CatalogueFixture : catalogue::testing::CatalogueTableFixture {
    catalogue::TDataSource source{&table};

    int posts = 0;
    int deletes = 0;

    // The table open on the initial packet unless `open` is false. Counts the after-post and
    // after-delete events.
    explicit CatalogueFixture(bool open = true) : CatalogueTableFixture(false) {
        table.afterPost = [this](catalogue::TClientDataSet&) { ++posts; };
        table.afterDelete = [this](catalogue::TClientDataSet&) { ++deletes; };
        if (open) openEmpty();
    }

    // Stores `count` records named `prefix` followed by their index, each with its index as Size,
    // the first one current, as a loaded catalogue: nothing logged, no post counted.
    void fillNumbered(int count, const std::string& prefix) {
        for (int index = 0; index < count; ++index) {
            table.append();
            name.setAsString(prefix + std::to_string(index));
            size.setAsLargeInt(index);
            table.post();
        }
        table.mergeChangeLog();
        table.first();
        posts = 0;
    }

    struct Record {
        std::vector<std::uint8_t> picture;
        std::string name;
        std::optional<std::int64_t> size;
    };

    // Stores the records in this order and makes the first one current.
    void fill(const std::vector<Record>& records) {
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            table.first();
            table.insert();
            if (!record->picture.empty()) image.setBytes(record->picture);
            if (!record->name.empty()) name.setAsString(record->name);
            if (record->size) size.setAsLargeInt(*record->size);
            table.post();
        }
        table.first();
    }
};

// A 24-bit bottom-up BMP file image whose pixel (x, y), counted from the top, has `colour(x, y)`
// (0xRRGGBB).
inline std::vector<std::uint8_t> makeBmp(int width, int height, const std::function<std::uint32_t(int, int)>& colour) {
    const int rowLength = (width * 3 + 3) & ~3;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowLength * height);
    std::vector<std::uint8_t> bytes;
    auto put16 = [&](std::uint32_t v) {
        bytes.push_back(v & 0xFF);
        bytes.push_back((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    bytes.push_back('B');
    bytes.push_back('M');
    put32(54 + pixelBytes);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);
    put16(24);
    put32(0);
    put32(pixelBytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            bytes.push_back(c & 0xFF);
            bytes.push_back((c >> 8) & 0xFF);
            bytes.push_back((c >> 16) & 0xFF);
        }
        for (int pad = width * 3; pad < rowLength; ++pad) bytes.push_back(0);
    }
    return bytes;
}

inline std::vector<std::uint8_t> makeBmp(int width, int height, std::uint32_t colour = 0x336699) {
    return makeBmp(width, height, [colour](int, int) { return colour; });
}
