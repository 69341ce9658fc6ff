// FolderBar: the chosen team's games folder with Choose Folder… / Change…, and the ways to
// bring games in: Add Games…, Add XML and Video…, Go Live… and the refresh. It shows the
// games list's folder; its buttons call the model's actions.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class ElidedLabel;

class FolderBar : public QWidget {
    Q_OBJECT
  public:
    explicit FolderBar(AppModel& model, QWidget* parent = nullptr);

    ElidedLabel* folderText() const { return folderText_; }
    QPushButton* folderButton() const { return folderButton_; }
    QPushButton* addGamesButton() const { return addGames_; }
    QPushButton* addXmlButton() const { return addXml_; }
    QPushButton* goLiveButton() const { return goLive_; }
    QToolButton* refreshButton() const { return refresh_; }

  private:
    void showFolder();
    // Only for a chosen team and not during a run; one live session at a time.
    void showEnabled();

    AppModel& model_;
    QLabel* folderIcon_;
    ElidedLabel* folderText_;
    QPushButton* folderButton_;
    QPushButton* addGames_;
    QPushButton* addXml_;
    QPushButton* goLive_;
    QToolButton* refresh_;
};

}  // namespace ferry::ui
