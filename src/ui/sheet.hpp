// Sheet: the base of the window's sheets, a dialog over the main window (a real, window-modal
// sheet on macOS; elsewhere not modal, so that the window still takes dropped files, while
// MainView keeps the window's clicks and keys for the sheet) whose only default button is the
// one named here. It opens centred on its window and inside the screen, carries only a close
// button in its title bar, and takes dropped files as the window would.
#pragma once

#include <QDialog>

#include <filesystem>
#include <vector>

class QBoxLayout;
class QPushButton;

namespace ferry::ui {

class DropHighlight;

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

    // Where the sheet's frame goes for its current size: centred on its window (on the
    // screen when it has none, or that window is hidden), moved as little as it takes to lie
    // within the screen's available area, title bar included.
    QPoint openingPosition() const;

  protected:
    // The files of a drop on the sheet, in order (only drags that carry files are taken).
    virtual void takeFiles(std::vector<std::filesystem::path> files) = 0;

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    DropHighlight* highlight_;
};

}  // namespace ferry::ui
