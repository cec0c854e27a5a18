#pragma once

// The test command runs every benchmark once with VIMBROLA_BENCH_SMOKE set, so that none stops
// working unseen: tiny sizes and a single repetition, its figures meaningless and never checked.

#include <cstdlib>
#include <cstring>

namespace bench {

inline bool smokeRun() {
    const char* value = std::getenv("VIMBROLA_BENCH_SMOKE");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// `full` in a measuring run, `tiny` in the test command's.
template <typename T>
T scaled(T full, T tiny) {
    return smokeRun() ? tiny : full;
}

}  // namespace bench
