// The other program of the drag-and-drop end-to-end test, a plain Qt program on the same X server.
//
//   dnd_peer source X Y FILE...   a window named "dnd-source" at X, Y that drags the files (as URLs)
//                                 when the pointer moves with the left button held in it
//   dnd_peer target X Y           a window named "dnd-target" at X, Y that takes any copy dropped on it
//
// It says on standard output, one line each, what happened: "drag started", "action N" whenever the
// target's answer changes (1: copy taken, 0: refused), "drag ended N"; "enter FORMATS", "over" for
// each place of the pointer over the window, "drop",
// "url URL", "image WIDTHxHEIGHT", "dropped".

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

class Source : public QWidget {
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) { setWindowTitle(QStringLiteral("dnd-source")); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) start_ = event->position().toPoint();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!start_ || (event->position().toPoint() - *start_).manhattanLength() < QApplication::startDragDistance())
            return;
        start_.reset();
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this,
                [](Qt::DropAction action) { say(QStringLiteral("action %1").arg(static_cast<int>(action))); });
        say(QStringLiteral("drag started"));
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        say(QStringLiteral("drag ended %1").arg(static_cast<int>(done)));
    }

private:
    QList<QUrl> urls_;
    std::optional<QPoint> start_;
};

class Target : public QWidget {
public:
    Target() {
        setWindowTitle(QStringLiteral("dnd-target"));
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        say(QStringLiteral("enter ") + event->mimeData()->formats().join(u' '));
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        say(QStringLiteral("over"));
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override {
        say(QStringLiteral("drop"));
        const QMimeData* data = event->mimeData();
        for (const QUrl& url : data->urls()) say(QStringLiteral("url ") + url.toString(QUrl::FullyEncoded));
        if (data->hasImage()) {
            const QImage image = qvariant_cast<QImage>(data->imageData());
            say(QStringLiteral("image %1x%2").arg(image.width()).arg(image.height()));
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
        say(QStringLiteral("dropped"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 4) return 2;
    std::unique_ptr<QWidget> window;
    if (arguments[1] == u"source") {
        QList<QUrl> urls;
        for (const QString& file : arguments.mid(4)) urls << QUrl::fromLocalFile(file);
        window = std::make_unique<Source>(urls);
    } else {
        window = std::make_unique<Target>();
    }
    window->setGeometry(arguments[2].toInt(), arguments[3].toInt(), 200, 200);
    window->show();
    return QApplication::exec();
}
