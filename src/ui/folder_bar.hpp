// FolderBar: the chosen team's games folder with Choose Folder… / Change…, and the ways to
// bring games in: Add Games…, Add XML and Video…, Go Live… and the refresh. It shows the
// games list's folder; its buttons call the model's actions.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/widgets.hpp"

class QLabel;
class QPushButton;
class QShortcut;
class QToolButton;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class ElidedLabel;
class ShortenedButton;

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
    // F5 and Ctrl+R press the refresh button.
    const std::vector<QShortcut*>& refreshKeys() const { return refreshKeys_; }

    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showFolder();
    // Decides what gives way at this width (see the .cpp).
    void fitWidth(int width);
    std::vector<ShortenedButton*> buttons() const;
    // The room the path keeps before the buttons' titles are shortened.
    int pathFloor() const;
    // Only for a chosen team and not during a run; one live session at a time.
    void showEnabled();

    AppModel& model_;
    QLabel* folderIcon_;
    ElidedLabel* folderText_;
    ShortenedButton* folderButton_;
    ShortenedButton* addGames_;
    ShortenedButton* addXml_;
    ShortenedButton* goLive_;
    QLabel* dragHint_;
    QToolButton* refresh_;
    std::vector<QShortcut*> refreshKeys_;
};

}  // namespace ferry::ui
