#pragma once

#include <exception>
#include <new>
#include <string>

namespace base {

// The error box's full-stop rule, which the tool follows too: a "." is appended when the message
// is not empty and the code of its last character is greater than that of "." (46). On UTF-8 text
// the last byte decides alike, since every byte of a character beyond ASCII is above 46.
inline std::string withFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

// The text an error is shown with, before the full-stop rule: "Out of memory" for a failed
// allocation, else its message.
inline std::string messageOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Out of memory";
    return error.what();
}

}  // namespace base
