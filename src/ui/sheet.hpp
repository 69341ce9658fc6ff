// Sheet: the base of the window's sheets, a window-modal dialog over the main window (a
// real sheet on macOS) whose only default button is the one named here.
#pragma once

#include <QDialog>

class QBoxLayout;
class QPushButton;

namespace ferry::ui {

class Sheet : public QDialog {
    Q_OBJECT
  public:
    explicit Sheet(QWidget* parent);
    // Makes `button` the sheet's default (Return presses it while it is enabled) and takes
    // the default role from every other push button, which Qt gives them on focus.
    void setDefaultButton(QPushButton* button);
    // The sheet's button row at the end of `stack`: Cancel and the confirming button at the
    // trailing edge, the confirming one the default.
    void addButtons(QBoxLayout* stack, QPushButton* cancel, QPushButton* confirm);
};

}  // namespace ferry::ui
