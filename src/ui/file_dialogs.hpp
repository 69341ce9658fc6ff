// The model's open panels as Qt's own file dialog. Qt's dialog is used rather than the
// platform's because the games panel must take package folders (.SCVideo) and archive files
// (.sczip) together, several at once, which a plain file dialog cannot. Each panel keeps to
// what it is for: the games folder is never a package, the games panel shows XML files and
// videos as well, and the live picker opens folders and takes only a package. A panel without
// a folder of its own starts in the user's home folder.
#pragma once

#include <QPointer>
#include <QWidget>

#include "model/dialogs.hpp"

class QFileDialog;

namespace ferry::ui {

class FileDialogs : public Dialogs {
  public:
    // The panels open over `parent` (may be null before the window exists).
    explicit FileDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    std::vector<std::filesystem::path> open(const OpenPanel& panel) override;

    // Sets up (without showing) the dialog that `open` shows, for tests of its settings.
    static QFileDialog* makeDialog(const OpenPanel& panel, QWidget* parent);

  private:
    QPointer<QWidget> parent_;
};

}  // namespace ferry::ui
