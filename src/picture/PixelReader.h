#pragma once

// Turns stored pixels of any supported depth into opaque 0xFFRRGGBB values. Shared by the bitmap,
// the stretch and the thumbnail path, so that all of them show the same colours.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/LittleEndian.h"
#include "picture/Bitmap.h"

namespace picture::detail {

// One colour channel of a 16- or 32-bit pixel. A channel of fewer than 8 bits is widened by
// repeating its bits (5 bits abcde give abcdeabc), more than 8 bits keep their top 8.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    static Channel of(std::uint32_t mask) {
        Channel channel;
        channel.mask = mask;
        if (mask == 0) return channel;
        channel.shift = std::countr_zero(mask);
        channel.bits = 32 - std::countl_zero(mask) - channel.shift;
        return channel;
    }

    std::uint32_t to8(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8) return value >> (bits - 8);
        if (bits == 0) return 0;
        std::uint32_t result = value << (8 - bits);
        for (int s = 8 - 2 * bits; s > -bits; s -= bits) result |= s >= 0 ? value << s : value >> -s;
        return result;
    }
};

// The entries of a colour lookup: one for every index of 8 bits.
inline constexpr std::size_t kColourLookupSize = 256;

struct PixelReader {
    int bitsPerPixel = 0;
    // kColourLookupSize entries for 1, 4 and 8 bits per pixel.
    const std::uint32_t* colours = nullptr;
    // Optional at 1 and 4 bits per pixel: the colours of the 8 or 2 pixels of every byte value,
    // byte value x pixels per byte entries, so that a whole byte is one copy.
    const std::uint32_t* byteColours = nullptr;
    Channel red, green, blue;
    bool plain888 = false;  // 32 bits with the masks 0xFF0000, 0xFF00, 0xFF

    PixelReader(int bitsPerPixel, const std::uint32_t* colours, ColourMasks masks,
                const std::uint32_t* byteColours = nullptr)
        : bitsPerPixel(bitsPerPixel),
          colours(colours),
          byteColours(byteColours),
          red(Channel::of(masks.red)),
          green(Channel::of(masks.green)),
          blue(Channel::of(masks.blue)),
          plain888(masks == ColourMasks{0xFF0000, 0xFF00, 0xFF}) {}

    std::uint32_t masked(std::uint32_t pixel) const {
        return 0xFF000000u | red.to8(pixel) << 16 | green.to8(pixel) << 8 | blue.to8(pixel);
    }

    std::uint32_t at(const std::uint8_t* row, int x) const {
        switch (bitsPerPixel) {
        case 1:
            return colours[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case 4:
            return colours[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        case 8:
            return colours[row[x]];
        case 16:
            return masked(base::decodeFixed16(row + 2 * x));
        case 24: {
            const std::uint8_t* p = row + 3 * x;
            return 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
        }
        default: {
            const std::uint32_t pixel = base::decodeFixed32(row + 4 * x);
            return plain888 ? 0xFF000000u | (pixel & 0xFFFFFFu) : masked(pixel);
        }
        }
    }

    // Pixels [x, x + count) of a row.
    void convert(const std::uint8_t* row, int x, int count, std::uint32_t* dest) const {
        switch (bitsPerPixel) {
        case 1:
            convertPacked<1>(row, x, count, dest);
            return;
        case 4:
            convertPacked<4>(row, x, count, dest);
            return;
        case 8: {
            // Four indices a load, the table in a local that no store of a pixel can change.
            const std::uint32_t* const lookup = colours;
            const std::uint8_t* indices = row + x;
            int i = 0;
            for (; i + 4 <= count; i += 4) {
                std::uint32_t four;
                std::memcpy(&four, indices + i, 4);
                dest[i] = lookup[four & 0xFF];
                dest[i + 1] = lookup[(four >> 8) & 0xFF];
                dest[i + 2] = lookup[(four >> 16) & 0xFF];
                dest[i + 3] = lookup[four >> 24];
            }
            for (; i < count; ++i) dest[i] = lookup[indices[i]];
            return;
        }
        case 24:
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* p = row + 3 * (x + i);
                dest[i] = 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            }
            return;
        case 32:
            if (plain888) {
                for (int i = 0; i < count; ++i)
                    dest[i] = 0xFF000000u | (base::decodeFixed32(row + 4 * (x + i)) & 0xFFFFFFu);
                return;
            }
            break;
        default:
            break;
        }
        for (int i = 0; i < count; ++i) dest[i] = at(row, x + i);
    }

    // Pixels of 1 or 4 bits, a whole byte of them at a time between the partial bytes at the ends.
    template <int Bits>
    void convertPacked(const std::uint8_t* row, int x, int count, std::uint32_t* dest) const {
        constexpr int perByte = 8 / Bits;
        constexpr unsigned mask = (1u << Bits) - 1;
        int i = 0;
        for (; i < count && (x + i) % perByte != 0; ++i) dest[i] = at(row, x + i);
        const std::uint8_t* byte = row + (x + i) / perByte;
        if (byteColours != nullptr) {
            for (; i + perByte <= count; i += perByte, ++byte)
                std::memcpy(dest + i, byteColours + std::size_t{*byte} * perByte, perByte * sizeof(std::uint32_t));
        }
        for (; i + perByte <= count; i += perByte, ++byte) {
            const unsigned value = *byte;
            for (int k = 0; k < perByte; ++k) dest[i + k] = colours[(value >> (8 - Bits * (k + 1))) & mask];
        }
        for (; i < count; ++i) dest[i] = at(row, x + i);
    }
};

}  // namespace picture::detail
