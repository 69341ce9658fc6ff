#include "ui/sheet.hpp"

#include <QBoxLayout>
#include <QPushButton>

namespace ferry::ui {

Sheet::Sheet(QWidget* parent) : QDialog(parent) {
#ifdef Q_OS_MACOS
    setWindowFlag(Qt::Sheet);
#endif
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);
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

}  // namespace ferry::ui
