#include "ui/single_instance.hpp"

#include <QApplication>

namespace ferry::ui {

QVariantMap SingleInstance::launchData() {
    QVariantMap data;
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), id);
    return data;
}

void SingleInstance::activate(const QVariantMap& platformData) {
    QWidget* window = window_;
    if (!window) return;
    // Qt's Wayland activation hands the focus over with the token it finds here.
    if (const QString token = platformData.value(QStringLiteral("activation-token")).toString();
        !token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    // An alert or sheet the window is waiting on is what the user must see.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->raise();
        modal->activateWindow();
    }
    finishLaunch(platformData);
    emit activated();
}

}  // namespace ferry::ui
