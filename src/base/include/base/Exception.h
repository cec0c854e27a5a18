#pragma once

// The program's error kinds. Every error that ends an action is one of these; the application
// object shows its message (and, in the fatal error box, its class name).

#include <stdexcept>
#include <string>
#include <utility>

namespace base {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, std::string reason = {})
        : std::runtime_error(message), reason_(std::move(reason)) {}
    virtual const char* className() const noexcept { return "Exception"; }
    std::string message() const { return what(); }
    // Why the system refused, where it said ("No such file or directory"); empty otherwise. Not part
    // of the message: the error box shows the message alone, the command-line tool adds this.
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

#define VIMBROLA_EXCEPTION(Name, Base)                                                                           \
    class Name : public Base {                                                                                   \
    public:                                                                                                      \
        explicit Name(const std::string& message, std::string reason = {}) : Base(message, std::move(reason)) {} \
        const char* className() const noexcept override { return #Name; }                                        \
    }

// The table's own messages, prefixed with the table's name.
VIMBROLA_EXCEPTION(EDatabaseError, Exception);
// Errors that the dataset engine reports with its own text (an unreadable packet, say).
VIMBROLA_EXCEPTION(EDBClient, EDatabaseError);

VIMBROLA_EXCEPTION(EStreamError, Exception);
VIMBROLA_EXCEPTION(EFileStreamError, EStreamError);
// "Cannot open file %s"
VIMBROLA_EXCEPTION(EFOpenError, EFileStreamError);
// "Cannot create file %s"
VIMBROLA_EXCEPTION(EFCreateError, EFileStreamError);
// "Stream read error"
VIMBROLA_EXCEPTION(EReadError, EStreamError);
// "Stream write error"
VIMBROLA_EXCEPTION(EWriteError, EStreamError);

// "Bitmap image is not valid", "Icon image is not valid", "Metafile is not valid",
// "Unknown picture file extension (.%s)"
VIMBROLA_EXCEPTION(EInvalidGraphic, Exception);
VIMBROLA_EXCEPTION(EOutOfMemory, Exception);

#undef VIMBROLA_EXCEPTION

// Shared message texts.
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kBitmapNotValid = "Bitmap image is not valid";

inline std::string cannotOpenFile(const std::string& path) { return "Cannot open file " + path; }
inline std::string cannotCreateFile(const std::string& path) { return "Cannot create file " + path; }

}  // namespace base
