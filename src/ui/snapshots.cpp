#include "ui/snapshots.hpp"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ferry::ui {

namespace {
constexpr int kSnapshotInterval = 3000;
}

Snapshots::Snapshots(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), timer_(new QTimer(this)) {
    timer_->setInterval(kSnapshotInterval);
    connect(timer_, &QTimer::timeout, this, [this] { capture(); });
    timer_->start();
}

bool Snapshots::capture() {
    // The first visible window in the order the windows were made: the main window, once
    // it is shown.
    QWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        const auto type = w->type();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet)) {
            window = w;
            break;
        }
    }
    if (!window) return false;
    QPixmap picture;
    // From the screen, the frame the window manager draws (the title bar) is included, and
    // so is a sheet lying over the window.
    if (QScreen* screen = window->screen()) {
        const QRect frame = window->frameGeometry();
        picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    }
    if (picture.isNull() || picture.width() < window->width()) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window) {
                picture = widget->grab();
                break;
            }
        }
    }
    if (picture.isNull()) return false;
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return picture.toImage().save(&file, "PNG");
}

}  // namespace ferry::ui
