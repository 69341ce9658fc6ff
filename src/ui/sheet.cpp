#include "ui/sheet.hpp"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "ui/main_view.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

Sheet::Sheet(QWidget* parent) : QDialog(parent), highlight_(new DropHighlight(this)) {
    // A sheet is closed or answered, never minimised or maximised on its own.
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
#ifdef Q_OS_MACOS
    flags |= Qt::Sheet;
    setWindowFlags(flags);
    setWindowModality(Qt::WindowModal);
#else
    // Elsewhere not modal: a window blocked by a modal dialog refuses drops, and the sheets
    // ask for files to be dragged into the window. The window keeps its other input for the
    // sheet itself (MainView's guard), as a modal sheet would.
    setWindowFlags(flags);
    setWindowModality(Qt::NonModal);
#endif
    setSizeGripEnabled(false);
    setAcceptDrops(true);
}

void Sheet::setDefaultButton(QPushButton* button) {
    for (QPushButton* other : findChildren<QPushButton*>()) {
        other->setAutoDefault(false);
        other->setDefault(false);
    }
    button->setDefault(true);
}

void Sheet::addButtons(QBoxLayout* stack, QPushButton* cancel, QPushButton* confirm) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    stack->addLayout(buttons);
    setDefaultButton(confirm);
}

QPoint Sheet::openingPosition() const {
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = host ? host->screen() : this->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // The sheet's frame will be as thick as its window's (the same window manager draws it);
    // before the sheet is shown its own frame is not known.
    QMargins frame;
    if (host && host->isVisible()) {
        const QRect outer = host->frameGeometry(), inner = host->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outerSize = size().grownBy(frame);
    const QRect over = host && host->isVisible() ? host->frameGeometry() : area;
    QPoint place = over.center() - QPoint(outerSize.width() / 2, outerSize.height() / 2);
    if (area.isValid()) {
        place.setX(std::clamp(place.x(), area.left(),
                              std::max(area.left(), area.right() + 1 - outerSize.width())));
        place.setY(std::clamp(place.y(), area.top(),
                              std::max(area.top(), area.bottom() + 1 - outerSize.height())));
    }
    return place;
}

void Sheet::showEvent(QShowEvent* event) {
    // Placed here, when its size is final and before it is mapped, so that Qt's own guess
    // (made before the layout has sized the sheet) is never used.
    if (!event->spontaneous()) move(openingPosition());
    QDialog::showEvent(event);
}

void Sheet::resizeEvent(QResizeEvent* event) {
    highlight_->setGeometry(rect());
    QDialog::resizeEvent(event);
}

void Sheet::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    highlight_->setDropping(true);
}

void Sheet::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void Sheet::dragLeaveEvent(QDragLeaveEvent* event) {
    highlight_->setDropping(false);
    event->accept();
}

void Sheet::dropEvent(QDropEvent* event) {
    highlight_->setDropping(false);
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    takeFiles(droppedFiles(event->mimeData()));
}

}  // namespace ferry::ui
