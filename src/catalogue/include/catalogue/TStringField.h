#pragma once

#include <string>
#include <string_view>

#include "catalogue/TField.h"

namespace catalogue {

// Text of at most size() bytes of UTF-8.
class TStringField : public TField {
public:
    using TField::TField;

    const char* kindName() const override { return "String"; }
    bool suits(const std::string& columnKind) const override;
    std::string displayText() const override { return asString(); }
    // The start of the stored text, without reading the rest of a long one.
    std::string displayTextStart(std::size_t maxBytes) const override;

    // The stored text, byte for byte as the packet holds it (a name read from a file need not be
    // UTF-8); empty without a value.
    std::string asString() const;
    // Stored as well-formed UTF-8: cut at its first zero byte, every byte that starts no character
    // replaced by U+FFFD, then cut to at most size() bytes on a character boundary. Only in edit or
    // insert mode.
    void setAsString(std::string_view text);

    int size() const { return size_; }
    void setSize(int bytes) { size_ = bytes; }

private:
    int size_ = 20;
};

}  // namespace catalogue
