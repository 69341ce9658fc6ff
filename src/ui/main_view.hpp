// MainView: the window once the user is signed in. It lays out and wires its views: the team
// header, the folder bar, the live banner, the games list (or a message in its place) and the
// footer, each following the part of the model it shows. It accepts dropped files and
// presents the XML and live sheets while the model has their drafts.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

#include "ui/folder_bar.hpp"
#include "ui/games_view.hpp"
#include "ui/live_sheet.hpp"
#include "ui/run_footer.hpp"
#include "ui/team_header.hpp"
#include "ui/xml_game_sheet.hpp"

class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class DropHighlight;
class ElidedLabel;
class FolderBar;
class GameRow;
class GamesView;
class LinesLabel;
class LiveBanner;
class OnlineRow;
class SheetGuard;
class TeamHeader;

// The file locations of a drag's file URLs, in order; anything that is not a readable file
// URL is left out.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data);
// True for a drag that carries at least one file URL; nothing else is accepted.
bool carriesFiles(const QMimeData* data);

class MainView : public QWidget {
    Q_OBJECT
  public:
    explicit MainView(AppModel& model, QWidget* parent = nullptr);
    ~MainView() override;

    bool dropping() const;

    // The views and their controls, for tests and assistive tools.
    TeamHeader* header() const { return header_; }
    GamesView* games() const { return games_; }
    RunFooter* footer() const { return footer_; }
    QComboBox* teamPicker() const { return header_->teamPicker(); }
    QLabel* orgName() const { return header_->orgName(); }
    QLabel* accountEmail() const { return header_->accountEmail(); }
    QPushButton* signOutButton() const { return header_->signOutButton(); }
    QWidget* folderBar() const { return folderBar_; }
    ElidedLabel* folderText() const { return folderBar_->folderText(); }
    QPushButton* folderButton() const { return folderBar_->folderButton(); }
    QPushButton* addGamesButton() const { return folderBar_->addGamesButton(); }
    QPushButton* addXmlButton() const { return folderBar_->addXmlButton(); }
    QPushButton* goLiveButton() const { return folderBar_->goLiveButton(); }
    QToolButton* refreshButton() const { return folderBar_->refreshButton(); }
    LiveBanner* liveBanner() const { return banner_; }
    QWidget* liveDivider() const { return bannerDivider_; }
    QWidget* gamesList() const { return games_; }
    QLabel* messageLabel() const { return contentMessage_; }
    // Under the message after the teams failed to load: loads them again.
    QPushButton* tryAgainButton() const { return tryAgain_; }
    QLabel* localHeader() const { return games_->localHeader(); }
    QLabel* onlineHeader() const { return games_->onlineHeader(); }
    QLabel* onlineFooter() const { return games_->onlineFooter(); }
    // Every row of the games list, made now if some were still waiting for their slice.
    const std::vector<GameRow*>& gameRows() { return games_->gameRows(); }
    // Rows are still being made (or old ones deleted) a slice at a time.
    bool buildingRows() const { return games_->buildingRows(); }
    // Tick None / Tick All New, above the list.
    QPushButton* tickControl() const { return games_->tickControl(); }
    const std::vector<OnlineRow*>& onlineRows() const { return games_->onlineRows(); }
    QComboBox* speedPicker() const { return footer_->speedPicker(); }
    QComboBox* uploadLimitPicker() const { return footer_->uploadLimitPicker(); }
    // The run's whole progress while it is under way ("Game 1 of 2 · 38 %").
    LinesLabel* runProgress() const { return footer_->runProgress(); }
    LinesLabel* footerMessage() const { return footer_->message(); }
    QPushButton* uploadButton() const { return footer_->uploadButton(); }
    QPushButton* stopButton() const { return footer_->stopButton(); }
    XMLGameSheet* xmlSheet() const { return xmlSheet_; }
    LiveSheet* liveSheet() const { return liveSheet_; }
    DropHighlight* dropHighlight() const { return highlight_; }

  signals:
    // The rows of the last list are all made (for measuring and tests).
    void rowsBuilt();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showContent();
    void showSheets();

    AppModel& model_;
    TeamHeader* header_;
    FolderBar* folderBar_;
    LiveBanner* banner_;
    QWidget* bannerDivider_;
    QStackedWidget* content_;
    GamesView* games_;
    QWidget* messagePage_;
    QLabel* contentMessage_;
    QPushButton* tryAgain_;
    RunFooter* footer_;

    DropHighlight* highlight_;
    SheetGuard* guard_;
    QPointer<XMLGameSheet> xmlSheet_;
    QPointer<LiveSheet> liveSheet_;
    QPointer<QWidget> beforeSheet_;  // what had the keyboard when a sheet opened
};

}  // namespace ferry::ui
