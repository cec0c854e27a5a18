#pragma once

// Timing helpers shared by the window benchmarks.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "Timing.h"

namespace bench {

// Time of one call of `step`, in microseconds, over `iterations` calls.
inline double microsecondsPerCall(int iterations, const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    for (int iteration = 0; iteration < iterations; ++iteration) step();
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / iterations;
}

// A key press delivered to `widget` at once, as the event loop would.
inline void press(QWidget& widget, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

}  // namespace bench
