// MainView: the window once the user is signed in: the team header, the folder bar with the
// add and live controls, the live banner, the games list (or a message in its place) and the
// footer with the speed picker and the upload or Stop button. It accepts dropped files and
// presents the XML and live sheets while the model has their drafts.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

#include "pipeline/speed.hpp"
#include "ui/live_sheet.hpp"
#include "ui/xml_game_sheet.hpp"

class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class DropHighlight;
class ElidedLabel;
class GameRow;
class InsetSection;
class LinesLabel;
class LiveBanner;
class OnlineRow;
class SheetGuard;

// The speed picker's words: "Gentle (Mac stays responsive)" (with this machine's word) and
// "Full speed".
QString speedLabel(Speed speed);
// The upload speed picker's words: "No limit", "10 MB/s", … "1 MB/s".
QString uploadLimitLabel(int megabytesPerSecond);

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

    // The controls, for tests and assistive tools.
    QComboBox* teamPicker() const { return teamPicker_; }
    QLabel* orgName() const { return orgName_; }
    QLabel* accountEmail() const { return email_; }
    QPushButton* signOutButton() const { return signOut_; }
    QWidget* folderBar() const { return folderBar_; }
    ElidedLabel* folderText() const { return folderText_; }
    QPushButton* folderButton() const { return folderButton_; }
    QPushButton* addGamesButton() const { return addGames_; }
    QPushButton* addXmlButton() const { return addXml_; }
    QPushButton* goLiveButton() const { return goLive_; }
    QToolButton* refreshButton() const { return refresh_; }
    LiveBanner* liveBanner() const { return banner_; }
    QWidget* liveDivider() const { return bannerDivider_; }
    QWidget* gamesList() const;
    QLabel* messageLabel() const { return contentMessage_; }
    // Under the message after the teams failed to load: loads them again.
    QPushButton* tryAgainButton() const { return tryAgain_; }
    QLabel* localHeader() const { return localHeader_; }
    QLabel* onlineHeader() const { return onlineHeader_; }
    QLabel* onlineFooter() const { return onlineFooter_; }
    // Every row of the games list, made now if some were still waiting for their slice.
    const std::vector<GameRow*>& gameRows();
    // Rows are still being made (or old ones deleted) a slice at a time.
    bool buildingRows() const;
    // Tick None / Tick All New, above the list.
    QPushButton* tickControl() const { return tickControl_; }
    const std::vector<OnlineRow*>& onlineRows() const { return onlineRows_; }
    QComboBox* speedPicker() const { return speed_; }
    QComboBox* uploadLimitPicker() const { return limit_; }
    // The run's whole progress while it is under way ("Game 1 of 2 · 38 %").
    LinesLabel* runProgress() const { return runProgress_; }
    LinesLabel* footerMessage() const { return message_; }
    QPushButton* uploadButton() const { return upload_; }
    QPushButton* stopButton() const { return stop_; }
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
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QWidget* makeHeader();
    QWidget* makeFolderBar();
    QWidget* makeContent();
    QWidget* makeFooter();

    void showTeams();
    void showTeam();
    void showFolder();
    void showEnabled();
    void showGames();  // the list was replaced: rows follow it, reusing rows by id
    GameRow* makeRow();
    void buildSlice();  // makes and shows the next rows for a few milliseconds
    void finishRows();
    void showGame(int index);  // one entry changed in place
    void showTickControl();
    void showAllRows();  // statuses or enabled rules of every row changed
    void showOnline();
    void showContent();
    void showFooter();
    void showSheets();
    void fitSpeedPicker();

    AppModel& model_;

    QComboBox* teamPicker_;
    QLabel* orgName_;
    QLabel* email_;
    QPushButton* signOut_;

    QWidget* folderBar_;
    QLabel* folderIcon_;
    ElidedLabel* folderText_;
    QPushButton* folderButton_;
    QPushButton* addGames_;
    QPushButton* addXml_;
    QPushButton* goLive_;
    QToolButton* refresh_;

    LiveBanner* banner_;
    QWidget* bannerDivider_;

    QStackedWidget* content_;
    QScrollArea* scroll_;
    QWidget* messagePage_;
    QLabel* contentMessage_;
    QPushButton* tryAgain_;
    QLabel* localHeader_;
    QWidget* localBar_;
    QPushButton* tickControl_;
    bool ticking_ = false;
    InsetSection* localSection_;
    QLabel* onlineHeader_;
    InsetSection* onlineSection_;
    QLabel* onlineFooter_;
    // One per entry of games(), in order; null until its slice makes it.
    std::vector<GameRow*> gameRows_;
    std::size_t cursor_ = 0;  // the next entry a slice shows
    std::vector<GameRow*> doomed_;
    int angleWidth_ = 94;
    QTimer* slices_;
    std::vector<OnlineRow*> onlineRows_;

    QWidget* speedBox_;
    QComboBox* speed_;
    QComboBox* limit_;
    LinesLabel* runProgress_;
    LinesLabel* message_;
    QPushButton* upload_;
    QPushButton* stop_;

    DropHighlight* highlight_;
    SheetGuard* guard_;
    std::vector<QShortcut*> returnKeys_;
    QPointer<XMLGameSheet> xmlSheet_;
    QPointer<LiveSheet> liveSheet_;
};

}  // namespace ferry::ui
