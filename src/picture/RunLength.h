#pragma once

// Expansion of run-length pixel data: RLE8 (8 bits per pixel) and RLE4 (4 bits per pixel).
//
// The stream is a sequence of two-byte codes:
//   n > 0, v        a run of n pixels: v at 8 bits; at 4 bits the two nibbles of v in turn, high first
//   0, 0            end of line: on to the start of the next row
//   0, 1            end of bitmap
//   0, 2, dx, dy    move right by dx and down the stream (up the picture) by dy rows
//   0, n >= 3       n pixels as they are (bytes, or nibbles high first), padded to an even byte count
//
// Damaged streams show what they hold: pixels past the end of a row are dropped, and the expansion
// stops at the last row, at the end of the bitmap or where the data runs out, also inside a code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

namespace picture::detail {

// A fill and a copy of `count` bytes: the short ones, which a photograph has by the million, as two
// overlapping moves of a fixed size instead of a call.
inline void fillBytes(std::uint8_t* dest, std::uint8_t value, std::size_t count) {
    if (count >= 4 && count <= 16) {
        const std::uint64_t pattern = value * 0x0101010101010101ull;
        const std::size_t width = count >= 8 ? 8 : 4;
        std::memcpy(dest, &pattern, width);
        std::memcpy(dest + count - width, &pattern, width);
    } else if (count > 0 && count < 4) {
        dest[0] = value;
        dest[count / 2] = value;
        dest[count - 1] = value;
    } else {
        std::memset(dest, value, count);
    }
}

inline void copyBytes(std::uint8_t* dest, const std::uint8_t* source, std::size_t count) {
    if (count >= 4 && count <= 16) {
        const std::size_t width = count >= 8 ? 8 : 4;
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::memcpy(&head, source, width);
        std::memcpy(&tail, source + count - width, width);
        std::memcpy(dest, &head, width);
        std::memcpy(dest + count - width, &tail, width);
    } else if (count > 0 && count < 4) {
        const std::uint8_t first = source[0];
        const std::uint8_t middle = source[count / 2];
        const std::uint8_t last = source[count - 1];
        dest[0] = first;
        dest[count / 2] = middle;
        dest[count - 1] = last;
    } else {
        std::memcpy(dest, source, count);
    }
}

// Expands `data` into rows of `width` pixels that start out all zero. rowAt(y) gives row y counted
// in stream order (the bottom row of the picture first), 0 <= y < height, or nullptr for a row whose
// pixels are not wanted; it is called once per row that the stream reaches.
template <class RowAt>
void expandRunLength(std::span<const std::uint8_t> data, bool fourBit, int width, int height, RowAt&& rowAt) {
    if (width <= 0 || height <= 0) return;
    const std::size_t size = data.size();
    const std::uint8_t* in = data.data();
    std::size_t i = 0;
    int x = 0;
    int y = 0;
    std::uint8_t* row = rowAt(0);

    auto putNibble = [&](int at, int value) {
        std::uint8_t& byte = row[at >> 1];
        byte = (at & 1) ? static_cast<std::uint8_t>((byte & 0xF0) | value)
                        : static_cast<std::uint8_t>((byte & 0x0F) | (value << 4));
    };
    // Pixels [at, at + count) alternately `first` and `second`, whole bytes at a time in between.
    auto fillNibbles = [&](int at, int count, int first, int second) {
        if (count <= 0) return;
        if (at & 1) {
            putNibble(at++, first);
            --count;
            std::swap(first, second);
        }
        std::memset(row + (at >> 1), first << 4 | second, static_cast<std::size_t>(count >> 1));
        if (count & 1) putNibble(at + count - 1, first);
    };
    auto nextRows = [&](int rows) {
        y += rows;
        row = y < height ? rowAt(y) : nullptr;
    };

    // x never passes width: what would land beyond the row is dropped.
    while (y < height && size - i >= 2) {
        const int first = in[i];
        const int second = in[i + 1];
        i += 2;
        if (first > 0) {
            const int count = std::min(first, width - x);
            if (row != nullptr) {
                if (!fourBit) {
                    fillBytes(row + x, static_cast<std::uint8_t>(second), static_cast<std::size_t>(count));
                } else {
                    fillNibbles(x, count, second >> 4, second & 15);
                }
            }
            x += count;
            continue;
        }
        if (second == 0) {
            x = 0;
            nextRows(1);
        } else if (second == 1) {
            break;
        } else if (second == 2) {
            if (size - i < 2) break;
            x = std::min(width, x + in[i]);
            const int down = in[i + 1];
            i += 2;
            if (down > 0) nextRows(down);
        } else {
            const int pixels = second;
            const std::size_t bytes = fourBit ? (static_cast<std::size_t>(pixels) + 1) / 2 : pixels;
            const std::size_t present = std::min(bytes, size - i);
            const int available = static_cast<int>(fourBit ? std::min<std::size_t>(pixels, present * 2) : present);
            const int count = std::min(available, width - x);
            if (row != nullptr) {
                if (!fourBit) {
                    copyBytes(row + x, in + i, static_cast<std::size_t>(count));
                } else {
                    const std::uint8_t* pixelBytes = in + i;
                    const auto nibble = [pixelBytes](int k) {
                        const int byte = pixelBytes[k >> 1];
                        return (k & 1) ? byte & 15 : byte >> 4;
                    };
                    if ((x & 1) == 0) {
                        std::memcpy(row + (x >> 1), pixelBytes, static_cast<std::size_t>(count >> 1));
                        if (count & 1) putNibble(x + count - 1, nibble(count - 1));
                    } else if (count > 0) {
                        // Each byte of the row takes the low nibble of one byte and the high of the next.
                        putNibble(x, nibble(0));
                        int k = 1;
                        for (; k + 1 < count; k += 2)
                            row[(x + k) >> 1] = static_cast<std::uint8_t>(nibble(k) << 4 | nibble(k + 1));
                        if (k < count) putNibble(x + k, nibble(k));
                    }
                }
            }
            x += count;
            const std::size_t padded = (bytes + 1) & ~std::size_t{1};
            if (size - i < padded) break;
            i += padded;
        }
    }
}

}  // namespace picture::detail
