#pragma once

// Catalogue files of the benchmarks of large catalogues, written straight to disk, a record at a time,
// so that an 8 GiB catalogue costs no more memory than one row of pixels: the window's three columns,
// records of 24-bit BMP pictures, real pixels for the first records and holes (a sparse file) for the
// rest, as asked.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

inline void check(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

inline void putLittleEndian(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t bitmapPixelBytes(int width, int height) {
    return std::uint64_t((width * 3 + 3) / 4 * 4) * static_cast<std::uint64_t>(height);
}

// The header of a 24-bit BMP of `width` x `height`.
inline Bytes bitmapHeader(int width, int height) {
    const std::uint64_t pixels = bitmapPixelBytes(width, height);
    Bytes out = {'B', 'M'};
    putLittleEndian(out, 54 + pixels, 4);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, 54, 4);
    putLittleEndian(out, 40, 4);
    putLittleEndian(out, static_cast<std::uint64_t>(width), 4);
    putLittleEndian(out, static_cast<std::uint64_t>(height), 4);
    putLittleEndian(out, 1, 2);
    putLittleEndian(out, 24, 2);
    for (int i = 0; i < 6; ++i) putLittleEndian(out, 0, 4);
    return out;
}

// A whole 24-bit BMP of `width` x `height`, its pixels varying with `seed`.
inline Bytes bitmap(int width, int height, std::uint8_t seed) {
    Bytes out = bitmapHeader(width, height);
    const std::size_t header = out.size();
    out.resize(header + bitmapPixelBytes(width, height));
    for (std::size_t i = header; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return out;
}

// Writes a catalogue of `records` pictures of `width` x `height`; the first `realRecords` have real
// pixels, the others holes. Synced before it returns.
inline void writeCatalogue(const std::string& path, int records, int width, int height, int realRecords) {
    const Bytes header = bitmapHeader(width, height);
    const std::uint64_t pixels = bitmapPixelBytes(width, height);
    Bytes start = {0x96, 0x19, 0xE0, 0xBD};
    const Bytes descriptions = {0x05, 'I',  'm',  'a',  'g',  'e',  0x04, 0x00, 0x4B, 0x00, 0x00, 0x00, 0x01,
                                0x00, 0x07, 'S',  'U',  'B',  'T',  'Y',  'P',  'E',  0x02, 0x00, 0x49, 0x00,
                                0x07, 0x00, 'B',  'i',  'n',  'a',  'r',  'y',  0x00, 0x04, 'N',  'a',  'm',
                                'e',  0x02, 0x00, 0x49, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 'W',  'I',  'D',
                                'T',  'H',  0x02, 0x00, 0x02, 0x00, 0xFF, 0x00, 0x04, 'S',  'i',  'z',  'e',
                                0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    putLittleEndian(start, 1, 4);
    putLittleEndian(start, 24, 4);
    putLittleEndian(start, 3, 2);
    putLittleEndian(start, static_cast<std::uint64_t>(records), 4);
    putLittleEndian(start, 3, 4);
    putLittleEndian(start, 24 + descriptions.size(), 2);
    start.insert(start.end(), descriptions.begin(), descriptions.end());
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(file >= 0, "open");
    std::uint64_t offset = 0;
    const auto append = [&](const std::uint8_t* bytes, std::size_t size) {
        check(::pwrite(file, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size), "pwrite");
        offset += size;
    };
    append(start.data(), start.size());
    Bytes piece(std::size_t{1} << 20);
    for (int record = 0; record < records; ++record) {
        Bytes head = {0, 0};
        putLittleEndian(head, header.size() + pixels, 4);
        head.insert(head.end(), header.begin(), header.end());
        append(head.data(), head.size());
        if (record >= realRecords) {
            offset += pixels;
        } else {
            for (std::uint64_t done = 0; done < pixels; done += piece.size()) {
                for (std::size_t i = 0; i < piece.size(); ++i)
                    piece[i] = static_cast<std::uint8_t>((done + i) * 7 + static_cast<std::uint64_t>(record) * 13);
                append(piece.data(), std::min<std::uint64_t>(piece.size(), pixels - done));
            }
        }
        const std::string name = "/home/user/pictures/" + std::to_string(record) + ".bmp";
        Bytes tail;
        putLittleEndian(tail, name.size() + 1, 2);
        tail.insert(tail.end(), name.begin(), name.end());
        tail.push_back(0);
        putLittleEndian(tail, header.size() + pixels, 8);
        append(tail.data(), tail.size());
    }
    check(::ftruncate(file, static_cast<off_t>(offset)) == 0, "ftruncate");
    check(::fsync(file) == 0, "fsync");
    ::close(file);
}

}  // namespace bench
