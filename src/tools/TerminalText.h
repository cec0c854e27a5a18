#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/Utf8.h"

// Text from a catalogue or a command line made safe for a terminal.

namespace tools {

// The code point of one well-formed UTF-8 sequence.
inline char32_t codePointOf(std::string_view character) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(character[i])); };
    if (character.size() == 1) return byte(0);
    static constexpr char32_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t code = byte(0) & kLeadBits[character.size()];
    for (std::size_t i = 1; i < character.size(); ++i) code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

// What a terminal may take for a command, or show in another order than it stands: the C0 controls,
// DEL, the C1 controls U+0080 to U+009F, and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069).
inline bool isControlCharacter(std::string_view character) {
    const char32_t code = codePointOf(character);
    return code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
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

// A message with its control characters written out visibly: \n, \t, \r, \x1B, \u009B, \u202E.
inline std::string escapedControls(std::string_view message) {
    return terminalText(message, [](std::string_view character) -> std::string {
        if (character == "\n") return "\\n";
        if (character == "\t") return "\\t";
        if (character == "\r") return "\\r";
        const char32_t code = codePointOf(character);
        char escape[8];
        std::snprintf(escape, sizeof escape, code < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(code));
        return escape;
    });
}

// One line of JSON (valid UTF-8, as nlohmann's dump writes it) with the control characters that its
// writer leaves raw escaped as well: DEL, the C1 and the bidirectional controls. They can only stand
// inside strings, where an escape means the same character.
inline std::string jsonWithControlsEscaped(std::string_view json) {
    return terminalText(json, [](std::string_view character) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePointOf(character)));
        return std::string(escape);
    });
}

}  // namespace tools
