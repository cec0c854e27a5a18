/*
 * Labels the application's windows with a title, as icon text and as the class part of WM_CLASS.
 * An application-wide event filter sees each window's show event before the window does and passes
 * windows and dialogs to setWindowClass(). That function acts only on the xcb platform and does
 * nothing in a build without XCB.
 */
#include "controls/TaskBarEntry.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <utility>

#if VIMBROLA_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace controls {

namespace {

// Labels each window when it is first shown: its native window exists then and is not yet mapped,
// which is when a window manager reads WM_CLASS.
class TaskBarLabeller : public QObject {
public:
    TaskBarLabeller(QApplication& application, QString title) : QObject(&application), title_(std::move(title)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::WindowType type = widget->windowType();
            // Child widgets, popups and tool tips have other window types and are passed over.
            if ((type == Qt::Window || type == Qt::Dialog) && widget->windowHandle() != nullptr) {
                // An icon text the window already has is kept.
                if (widget->windowIconText().isEmpty()) widget->setWindowIconText(title_);
                setWindowClass(*widget, title_);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString title_;
};

}  // namespace

void showTitleInTaskBar(QApplication& application, const QString& title) {
    // The application is the filter's parent and deletes it.
    application.installEventFilter(new TaskBarLabeller(application, title));
}

void setWindowClass(QWidget& window, const QString& className) {
#if VIMBROLA_HAVE_XCB
    // Other platforms may offer the interface too (offscreen does), without a connection.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr || window.windowHandle() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    QByteArray instance;
    // WM_CLASS holds two zero-terminated strings, instance then class. The instance is read back
    // so that replacing the property changes only the class. The length counts 32-bit units, so up
    // to 1024 bytes are read.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply));
        // Stops at the first zero byte, or at the reply's end if there is none. The bytes are
        // copied before the reply is freed.
        instance = QByteArray(value, static_cast<qsizetype>(qstrnlen(value, xcb_get_property_value_length(reply))));
        std::free(reply);
    }
    // Reached with no instance when the request failed or the property is unset or empty.
    if (instance.isEmpty()) instance = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit();
    // Both terminators belong to the value: "app" and "Pictures" make 3 + 1 + 8 + 1 = 13 bytes.
    const QByteArray wmClass = instance + '\0' + className.toLocal8Bit() + '\0';
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.constData());
    xcb_flush(connection);
#else
    (void)window;
    (void)className;
#endif
}

}  // namespace controls
