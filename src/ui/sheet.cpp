#include "ui/sheet.hpp"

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

}  // namespace ferry::ui
