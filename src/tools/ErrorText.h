#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/ErrorText.h"
#include "base/Utf8.h"

namespace tools {

using base::messageOf;
using base::withFullStop;

// C0 controls, DEL and the C1 controls U+0080 to U+009F: what a terminal may take for a command.
inline bool isControlCharacter(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead == 0x7F;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

// `text` as UTF-8 fit for a terminal: bytes that start no character become U+FFFD, and every control
// character is passed to `replace`, whose result takes its place.
template <class Replace>
std::string terminalText(std::string_view text, const Replace& replace) {
    const std::string valid = base::validUtf8(text);
    std::string result;
    result.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t length = base::utf8SequenceLength(valid, at);
        const std::string_view character(valid.data() + at, length);
        result += isControlCharacter(character) ? replace(character) : std::string(character);
        at += length;
    }
    return result;
}

// A message with its control characters written out visibly: \n, \t, \r, \x1B, \u009B.
inline std::string escapedControls(std::string_view message) {
    return terminalText(message, [](std::string_view character) -> std::string {
        if (character == "\n") return "\\n";
        if (character == "\t") return "\\t";
        if (character == "\r") return "\\r";
        char escape[8];
        if (character.size() == 1) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(character[0]));
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(character[1]));
        }
        return escape;
    });
}

}  // namespace tools
