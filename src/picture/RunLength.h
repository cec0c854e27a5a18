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

namespace picture::detail {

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
                    std::memset(row + x, second, static_cast<std::size_t>(count));
                } else {
                    for (int k = 0; k < count; ++k) putNibble(x + k, (k & 1) ? second & 15 : second >> 4);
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
                    std::memcpy(row + x, in + i, static_cast<std::size_t>(count));
                } else {
                    for (int k = 0; k < count; ++k) {
                        const int byte = in[i + static_cast<std::size_t>(k >> 1)];
                        putNibble(x + k, (k & 1) ? byte & 15 : byte >> 4);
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
