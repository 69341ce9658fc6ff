#include "ui/file_dialogs.hpp"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "model/qt_text.hpp"

#include <algorithm>
#include <vector>

namespace ferry::ui {

namespace {

bool isPackage(const QString& path) {
    return QFileInfo(path).suffix().compare(QStringLiteral("scvideo"), Qt::CaseInsensitive) == 0;
}

bool isPlainFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !isPackage(path);
}

// What a panel is for, from what it may choose. The one panel for a single item that may be
// a file or a folder is the live picker: it takes exactly one package.
enum class Purpose { folder, files, games, package };

Purpose purposeOf(const OpenPanel& panel) {
    if (panel.folders && !panel.files) return Purpose::folder;
    if (panel.files && !panel.folders) return Purpose::files;
    return panel.multiple ? Purpose::games : Purpose::package;
}

// The window title: a few words for what the panel does; the panel's sentence is shown
// above its file list, as a desktop's own open panels show theirs.
QString titleOf(Purpose purpose) {
    switch (purpose) {
        case Purpose::folder:
            return QStringLiteral("Choose Games Folder");
        case Purpose::files:
            return QStringLiteral("Add XML and Video");
        case Purpose::games:
            return QStringLiteral("Add Games");
        case Purpose::package:
            return QStringLiteral("Go Live");
    }
    return QStringLiteral("Open");
}

// Puts `line` above everything else in the dialog's grid (Qt's own dialog is one grid).
void putAbove(QFileDialog* dialog, QWidget* line) {
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    int columns = 1;
    while (grid->count() > 0) {
        Placed p{};
        grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(0);
        columns = std::max(columns, p.column + p.columns);
        placed.push_back(p);
    }
    grid->addWidget(line, 0, 0, 1, columns);
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
}

const QString kPackageIsNoFolder =
    QStringLiteral("A .SCVideo package is a game, not a games folder. Choose the folder it's in.");

// Qt's dialog chooses either files or folders. For a panel that takes both it runs in
// folder mode with files shown and its lists set to take several items, and the confirming
// button follows this panel's own rule; packages are kept as items rather than entered.
class PickerDialog : public QFileDialog {
  public:
    PickerDialog(const OpenPanel& panel, QWidget* parent)
        : QFileDialog(parent), purpose_(purposeOf(panel)) {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::DontResolveSymlinks);
        setWindowTitle(titleOf(purpose_));
        if (!panel.message.empty()) {
            auto* message = new QLabel(QString::fromStdString(panel.message), this);
            message->setObjectName(QStringLiteral("panelMessage"));
            message->setWordWrap(true);
            putAbove(this, message);
        }
        setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
        // Without a folder of its own the panel starts at home, never in whatever folder the
        // program happened to be started from.
        const QString start = panel.start ? qPath(*panel.start) : QString();
        setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : QDir::homePath());
        switch (purpose_) {
            case Purpose::folder:
                setFileMode(QFileDialog::Directory);
                setOption(QFileDialog::ShowDirsOnly);
                setLabelText(QFileDialog::FileName, QStringLiteral("Folder:"));
                break;
            case Purpose::files:
                setFileMode(panel.multiple ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
                setLabelText(QFileDialog::FileName,
                             panel.multiple ? QStringLiteral("Files:") : QStringLiteral("File:"));
                break;
            case Purpose::games:
                setFileMode(QFileDialog::Directory);
                // Folder mode would offer only "Directories". Adding takes games, and XML
                // files with their videos too; folders are shown to find them.
                setNameFilters(
                    {QStringLiteral("Games, XML and videos (*.SCVideo *.scvideo *.sczip *.xml "
                                    "*.mp4 *.mov *.m4v)"),
                     QStringLiteral("All files (*)")});
                setLabelText(QFileDialog::FileName, QStringLiteral("Chosen:"));
                setLabelText(QFileDialog::FileType, QStringLiteral("Show:"));
                break;
            case Purpose::package:
                setFileMode(QFileDialog::Directory);
                setNameFilters({QStringLiteral("Sportscode packages (*.SCVideo *.scvideo)"),
                                QStringLiteral("All files (*)")});
                setLabelText(QFileDialog::FileName, QStringLiteral("Package:"));
                setLabelText(QFileDialog::FileType, QStringLiteral("Show:"));
                break;
        }
        if (purpose_ != Purpose::files) followAcceptRule();
        const auto selection = panel.multiple ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection;
        for (auto* view : findChildren<QAbstractItemView*>()) view->setSelectionMode(selection);
        if (panel.packagesAsItems) {
            connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
                if (!isPackage(dir)) return;
                const QString package = QFileInfo(dir).absoluteFilePath();
                setDirectory(QFileInfo(package).absolutePath());
                // Opening a package selects it instead; for a games folder it shows the
                // folder the package is in, which is what the user was after.
                if (purpose_ != Purpose::folder) {
                    selectFile(package);
                } else if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->clear();
                }
            });
        }
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        switch (purpose_) {
            case Purpose::files:
                QFileDialog::accept();
                return;
            case Purpose::folder:
                if (chosen.isEmpty() || isPackage(chosen.front())) return;
                QFileDialog::accept();
                return;
            case Purpose::games:
                if (chosen.isEmpty()) return;
                chosen_ = chosen;
                QDialog::accept();
                return;
            case Purpose::package:
                if (chosen.size() != 1) return;
                if (isPackage(chosen.front())) {
                    chosen_ = chosen;
                    QDialog::accept();
                } else if (isPlainFolder(chosen.front())) {
                    // Return on a folder opens it, as in any file dialog.
                    setDirectory(chosen.front());
                }
                return;
        }
    }

    // The confirming button as this panel's rule has it, set after each of Qt's own updates
    // (in folder mode Qt disables it while a file is selected, and enables it for any folder).
    void followAcceptRule() {
        auto update = [this] {
            auto* box = findChild<QDialogButtonBox*>();
            if (!box) return;
            QPushButton* ok = box->button(QDialogButtonBox::Open);
            if (!ok) ok = box->button(QDialogButtonBox::Save);
            if (!ok) return;
            const QStringList chosen = selectedFiles();
            const bool package = chosen.size() == 1 && isPackage(chosen.front());
            switch (purpose_) {
                case Purpose::folder:
                    if (package) ok->setEnabled(false);
                    ok->setToolTip(package ? kPackageIsNoFolder : QString());
                    break;
                case Purpose::games:
                    ok->setEnabled(true);
                    break;
                case Purpose::package:
                    ok->setEnabled(package ||
                                   (chosen.size() == 1 && isPlainFolder(chosen.front()) &&
                                    QDir(chosen.front()) != directory()));
                    break;
                case Purpose::files:
                    break;
            }
        };
        auto later = [this, update] {
            QMetaObject::invokeMethod(this, update, Qt::QueuedConnection);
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
        connect(this, &QFileDialog::directoryEntered, this, later);
    }

    QStringList chosen() const {
        return purpose_ == Purpose::games || purpose_ == Purpose::package ? chosen_
                                                                          : selectedFiles();
    }

  private:
    Purpose purpose_;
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
