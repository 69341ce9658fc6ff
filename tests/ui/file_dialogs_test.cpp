// The open panels keep to what each is for: the games panel lists XML files and videos as well
// as games, the live picker opens a folder on Return and takes only a package, the games
// folder is never a package, and a panel without a folder of its own starts at home.
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "model/app_model.hpp"
#include "ui/file_dialogs.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

// The values fill OpenPanel by position, and four flags stand in a row, so swapping two would
// still compile. The third is true for this panel and the XML one, and false for the folder and
// live panels.
OpenPanel gamesPanel(std::optional<fs::path> start) {
    return {"Add Games",
            "Choose Sportscode .SCVideo packages or .sczip files to add.",
            true,
            true,
            true,
            true,
            std::move(start)};
}
// Differs from the live panel in its texts and in the first flag, which is false here alone.
OpenPanel folderPanel(std::optional<fs::path> start) {
    return {"Use This Folder",
            "Choose the folder where this team's Sportscode games are saved.",
            false,
            true,
            false,
            true,
            std::move(start)};
}
OpenPanel livePanel(std::optional<fs::path> start) {
    return {"Go Live",
            "Choose the Sportscode .SCVideo you're coding live. Dashboards will follow its codes.",
            true,
            true,
            false,
            true,
            std::move(start)};
}
// Has no starting folder, so it serves the test of where such a panel begins.
OpenPanel xmlPanel() {
    return {"Add",       "Choose the game's XML and its video files.", true, false, true, true,
            std::nullopt};
}

// A folder holding one of each kind of thing a panel may meet.
class PanelTest : public ::testing::Test {
  protected:
    // The members below are set before this body runs, so both paths are ready. The folder ends up
    // with seven entries: two folders and five files. "Wide.MP4" has its ending in capitals to
    // show that case doesn't matter.
    PanelTest() {
        fs::create_directories(package / "Video");
        fs::create_directories(plain);
        writeFile(dir / "NZ240322 Blues v Hawks.sczip", "PK");
        writeFile(dir / "Match.xml", "<file/>");
        writeFile(dir / "Wide.MP4", "");
        writeFile(dir / "Tight.mov", "");
        writeFile(dir / "notes.txt", "");
    }

    // The dialog has no parent, so the returned pointer is its sole owner.
    std::unique_ptr<QFileDialog> shown(const OpenPanel& panel) {
        std::unique_ptr<QFileDialog> dialog(ui::FileDialogs::makeDialog(panel, nullptr));
        dialog->show();
        return dialog;
    }
    // "listView" is the object name inside Qt's own file dialog. A platform's native dialog has no
    // such child, and the callers then get null.
    static QListView* list(QFileDialog& dialog) { return dialog.findChild<QListView*>("listView"); }
    // The names the list shows in the folder the dialog is in, once it has read them.
    static QStringList names(QFileDialog& dialog, int expected) {
        QListView* view = list(dialog);
        if (!view) return {};
        // The dialog's model reads the folder in the background. If the expected count isn't
        // reached in time, the names present are still returned, so the failed comparison shows
        // them.
        waitUntil([&] { return view->model()->rowCount(view->rootIndex()) == expected; }, 5000);
        QStringList out;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            out << view->model()->index(row, 0, view->rootIndex()).data().toString();
        // Sorted so that the comparison doesn't depend on the order of the view.
        out.sort();
        return out;
    }
    static QPushButton* acceptButton(QFileDialog& dialog) {
        auto* box = dialog.findChild<QDialogButtonBox*>();
        if (!box) return nullptr;
        QPushButton* ok = box->button(QDialogButtonBox::Open);
        // button() returns null for a button the box lacks, so this falls back to Save, and to
        // null when neither is there.
        return ok ? ok : box->button(QDialogButtonBox::Save);
    }
    // Selects the item at `path` in the list, as a click on it does.
    static bool pick(QFileDialog& dialog, const fs::path& path) {
        QListView* view = list(dialog);
        if (!view) return false;
        const QString name = qText(path.filename().string());
        QModelIndex found;
        waitUntil(
            [&] {
                // Root and rows are looked up afresh on each poll, as the model may still be
                // loading after the dialog has changed folder.
                const QModelIndex root = view->rootIndex();
                for (int row = 0; row < view->model()->rowCount(root); ++row) {
                    const QModelIndex index = view->model()->index(row, 0, root);
                    if (index.data().toString() == name) found = index;
                }
                return found.isValid();
            },
            5000);
        if (!found.isValid()) return false;
        // Makes the item current as well as selected: Return acts on the current item, while the
        // dialog's button follows the selection.
        view->selectionModel()->setCurrentIndex(
            found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    static bool inFolder(QFileDialog& dialog, const fs::path& folder) {
        // Compared as folders rather than as text, so a trailing slash makes no difference.
        return QDir(dialog.directory()) == QDir(qPath(folder));
    }

    // Must stay declared before the two paths, which are built from it.
    TempDir dir;
    fs::path package = dir / "NZ240315 Blues v Reds.SCVideo";
    fs::path plain = dir / "2024 season";
};

TEST_F(PanelTest, TheGamesPanelShowsGamesXmlFilesAndVideos) {
    auto dialog = shown(gamesPanel(dir.path()));
    EXPECT_EQ(names(*dialog, 6),
              (QStringList{"2024 season", "Match.xml", "NZ240315 Blues v Reds.SCVideo",
                           "NZ240322 Blues v Hawks.sczip", "Tight.mov", "Wide.MP4"}))
        << "notes.txt is the only file no panel takes";
    writeScreen(dialog.get(), "games-panel-all-kinds");
}

// One dialog goes through three choices in turn: a plain folder, an archive and a package. The
// first two must leave it open, or the later steps would have no dialog to work on.
TEST_F(PanelTest, TheLivePickerOpensAFolderOnReturnAndTakesOnlyAPackage) {
    auto dialog = shown(livePanel(dir.path()));
    EXPECT_EQ(names(*dialog, 2), (QStringList{"2024 season", "NZ240315 Blues v Reds.SCVideo"}))
        << "packages, with the folders to find them in";
    QPushButton* ok = acceptButton(*dialog);
    ASSERT_NE(ok, nullptr);

    ASSERT_TRUE(pick(*dialog, plain));
    // The button's state follows the selection, perhaps with a delay, so it is waited for before
    // the key is sent.
    ASSERT_TRUE(waitUntil([&] { return ok->isEnabled(); }, 5000));
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return inFolder(*dialog, plain); }, 5000))
        << dialog->directory().absolutePath().toStdString();
    EXPECT_TRUE(dialog->isVisible()) << "a plain folder is opened, not taken";
    EXPECT_NE(dialog->result(), QDialog::Accepted);

    // Return has moved the dialog into the plain folder, so it is brought back. The wider filter
    // is needed for the archive to be listed, or pick() would not find it.
    dialog->setDirectory(qPath(dir.path()));
    dialog->selectNameFilter("All files (*)");
    ASSERT_TRUE(pick(*dialog, dir / "NZ240322 Blues v Hawks.sczip"));
    // accept() is protected in QFileDialog but public in QDialog. Being virtual, the call through
    // the base still reaches the dialog's own version.
    static_cast<QDialog*>(dialog.get())->accept();
    EXPECT_TRUE(dialog->isVisible()) << "an archive (shown with All files) can't go live";

    ASSERT_TRUE(pick(*dialog, package));
    ASSERT_TRUE(waitUntil([&] { return ok->isEnabled(); }, 5000));
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->selectedFiles(), QStringList{qPath(package)});
}

TEST_F(PanelTest, TheGamesFolderIsNeverAPackage) {
    auto dialog = shown(folderPanel(dir.path()));
    QPushButton* ok = acceptButton(*dialog);
    ASSERT_NE(ok, nullptr);

    ASSERT_TRUE(pick(*dialog, package));
    // Waits for the button to become disabled, as it may still be enabled from before the
    // selection.
    ASSERT_TRUE(waitUntil([&] { return !ok->isEnabled(); }, 5000));
    EXPECT_EQ(ok->toolTip(),
              "A .SCVideo package is a game, not a games folder. Choose the folder it's in.");
    writeScreen(dialog.get(), "folder-panel-package");
    // Calls accept() directly, going round the disabled button, to show that the dialog itself
    // refuses the package too.
    static_cast<QDialog*>(dialog.get())->accept();
    EXPECT_TRUE(dialog->isVisible());

    // Opening a package (Return in the list) shows the folder it is in, which can be used.
    QAbstractItemView* view = dialog->findChild<QTreeView*>("treeView");
    // The dialog has a detailed and a plain list; the key must go to the one on screen.
    if (!view || !view->isVisible()) view = list(*dialog);
    QTest::keyClick(view, Qt::Key_Return);
    // Both must hold: the dialog is in the parent folder, and that folder is now what would be
    // chosen instead of the package.
    ASSERT_TRUE(waitUntil(
        [&] {
            return inFolder(*dialog, dir.path()) &&
                   dialog->selectedFiles() == QStringList{qPath(dir.path())};
        },
        5000))
        << dialog->selectedFiles().join(", ").toStdString();
    ASSERT_TRUE(pick(*dialog, plain));
    // click() does nothing on a disabled button, so this wait has to come first. The empty tool
    // tip shows that the refusal's text has gone too.
    ASSERT_TRUE(waitUntil([&] { return ok->isEnabled() && ok->toolTip().isEmpty(); }, 5000));
    ok->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->selectedFiles(), QStringList{qPath(plain)});
}

TEST_F(PanelTest, APanelWithoutAFolderOfItsOwnStartsAtHome) {
    // A home that is neither this program's working folder nor any folder above.
    const QByteArray oldHome = qgetenv("HOME");
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // Qt reads the home folder from HOME, so it must be set before the dialogs are made.
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    // The last panel names a folder that doesn't exist, which must lead home just as having none
    // does.
    for (const OpenPanel& panel : {gamesPanel(std::nullopt), folderPanel(std::nullopt),
                                   livePanel(std::nullopt), xmlPanel(), gamesPanel(dir / "gone")}) {
        // The dialogs are never shown here: the starting folder is already set when makeDialog()
        // returns.
        std::unique_ptr<QFileDialog> dialog(ui::FileDialogs::makeDialog(panel, nullptr));
        EXPECT_TRUE(inFolder(*dialog, home))
            << panel.prompt << ": " << dialog->directory().absolutePath().toStdString();
    }
    std::unique_ptr<QFileDialog> chosen(
        ui::FileDialogs::makeDialog(folderPanel(dir.path()), nullptr));
    EXPECT_TRUE(inFolder(*chosen, dir.path())) << "a chosen folder comes first";
    // The environment belongs to the whole process; without this, later tests would look for a
    // home that is deleted with this fixture.
    qputenv("HOME", oldHome);
}

}  // namespace
}  // namespace ferry::test
