#pragma once

#include <exception>
#include <new>
#include <string>

namespace tools {

// The window's error box adds a full stop to a message that is not empty and whose last character's
// code is greater than that of "." (46); the tool prints its errors the same way.
inline std::string withFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

// The text an error is shown with.
inline std::string messageOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Out of memory";
    return error.what();
}

}  // namespace tools
