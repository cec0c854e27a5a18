#pragma once

// For a check that something does not happen: instead of waiting a fixed time, run the event loop
// until a marker posted now has been delivered. Posted events are delivered in the order they were
// posted, so by then whatever was queued before the marker (an error for the error box, a layout
// request) has been handled, and a modal box that opened meanwhile has been answered and closed.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <memory>

[[nodiscard]] inline bool deliverPostedEvents() {
    const auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&delivered] { return *delivered; });
}
