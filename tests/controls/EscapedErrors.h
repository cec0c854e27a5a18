#pragma once

// Every control catches the errors of its handlers in their own frames: one that reaches the
// application's last resort has unwound through Qt's frames. Called from a test's cleanup, this
// fails the test during which that happened.

#include <QTest>

#include <utility>

#include "controls/TApplication.h"

inline void verifyNoErrorEscaped() {
    static int counted = 0;
    const int escaped = controls::TApplication::escapedErrorCount();
    QCOMPARE(escaped - std::exchange(counted, escaped), 0);
}
