#pragma once

// Paths are UTF-8 strings inside the program. std::filesystem takes a plain string in the system's
// narrow encoding, which on Windows is not UTF-8: these convert explicitly, the same everywhere.

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace base
