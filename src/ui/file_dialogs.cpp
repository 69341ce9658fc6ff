#include "ui/file_dialogs.hpp"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

#include "model/qt_text.hpp"

namespace ferry::ui {

namespace {

bool isPackage(const QString& path) {
    return QFileInfo(path).suffix().compare(QStringLiteral("scvideo"), Qt::CaseInsensitive) == 0;
}

// Qt's dialog chooses either files or folders. For a panel that takes both it runs in
// folder mode with files shown and its lists set to take several items, and the confirming
// button accepts whatever is selected; packages are kept as items rather than entered.
class PickerDialog : public QFileDialog {
  public:
    PickerDialog(const OpenPanel& panel, QWidget* parent) : QFileDialog(parent), panel_(panel) {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::DontResolveSymlinks);
        setWindowTitle(QString::fromStdString(panel.message));
        setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
        if (panel.start) setDirectory(qPath(*panel.start));
        if (panel.folders && !panel.files) {
            setFileMode(QFileDialog::Directory);
            setOption(QFileDialog::ShowDirsOnly);
            setLabelText(QFileDialog::FileName, QStringLiteral("Folder:"));
        } else if (panel.files && !panel.folders) {
            setFileMode(panel.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
            setLabelText(QFileDialog::FileName,
                         panel.multiple ? QStringLiteral("Files:") : QStringLiteral("File:"));
        } else {
            setFileMode(QFileDialog::Directory);
            both_ = true;
            // Folder mode would offer only "Directories"; the files that can be chosen are
            // games, and folders are shown to find them.
            setNameFilters({QStringLiteral("Sportscode games (*.SCVideo *.scvideo *.sczip)"),
                            QStringLiteral("All files (*)")});
            setLabelText(QFileDialog::FileName, QStringLiteral("Chosen:"));
            setLabelText(QFileDialog::FileType, QStringLiteral("Show:"));
        }
        if (both_) keepAcceptEnabled();
        const auto selection = panel.multiple ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection;
        for (auto* view : findChildren<QAbstractItemView*>()) view->setSelectionMode(selection);
        if (panel.packagesAsItems) {
            connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
                if (!isPackage(dir)) return;
                // Opening a package selects it instead.
                const QString package = QFileInfo(dir).absoluteFilePath();
                setDirectory(QFileInfo(package).absolutePath());
                selectFile(package);
            });
        }
    }

    void accept() override {
        if (!both_) {
            QFileDialog::accept();
            return;
        }
        chosen_ = selectedFiles();
        if (chosen_.isEmpty()) return;
        QDialog::accept();
    }

    // In folder mode Qt disables the confirming button while a file is selected; a panel
    // that takes both gives it back after each of Qt's own updates.
    void keepAcceptEnabled() {
        auto enable = [this] {
            if (auto* box = findChild<QDialogButtonBox*>()) {
                if (auto* ok = box->button(QDialogButtonBox::Open)) ok->setEnabled(true);
                if (auto* ok = box->button(QDialogButtonBox::Save)) ok->setEnabled(true);
            }
        };
        auto later = [this, enable] {
            QMetaObject::invokeMethod(this, enable, Qt::QueuedConnection);
        };
        for (auto* view : findChildren<QAbstractItemView*>()) {
            if (view->selectionModel()) {
                connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                        later);
            }
        }
        for (auto* edit : findChildren<QLineEdit*>())
            connect(edit, &QLineEdit::textChanged, this, later);
        connect(this, &QFileDialog::currentChanged, this, later);
    }

    QStringList chosen() const { return both_ ? chosen_ : selectedFiles(); }

  private:
    OpenPanel panel_;
    bool both_ = false;
    QStringList chosen_;
};

}  // namespace

QFileDialog* FileDialogs::makeDialog(const OpenPanel& panel, QWidget* parent) {
    return new PickerDialog(panel, parent);
}

std::vector<std::filesystem::path> FileDialogs::open(const OpenPanel& panel) {
    PickerDialog dialog(panel, parent_ ? parent_->window() : nullptr);
    dialog.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);
    std::vector<std::filesystem::path> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const QString& path : dialog.chosen()) chosen.push_back(pathFrom(path));
    return chosen;
}

}  // namespace ferry::ui
