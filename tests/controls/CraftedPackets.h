#pragma once

// Data packets made by an attacker, for the tests of what reaches the screen.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/TClientDataSet.h"

// The initial packet with a fourth column named `name`, whose varying width of 3 the reader refuses
// with a message that quotes the name.
inline std::vector<std::uint8_t> packetWithColumnNamed(const std::string& name) {
    std::vector<std::uint8_t> packet = catalogue::TClientDataSet::initialPacket();
    packet[12] = 4;
    std::vector<std::uint8_t> column = {static_cast<std::uint8_t>(name.size())};
    column.insert(column.end(), name.begin(), name.end());
    column.insert(column.end(), {3, 0, 0x49, 0, 0, 0, 0, 0});
    packet.insert(packet.end() - 2, column.begin(), column.end());
    packet[22] = static_cast<std::uint8_t>(packet.size());
    return packet;
}

// A name made to draw a large red heading and a table in a rich-text box.
inline const std::string kRichTextName = "<h1 style=\"color:red\">Big</h1><table><tr><td>x</td></tr></table>";
