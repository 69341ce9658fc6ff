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
class QStackedWidget;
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

// The speed picker's words: "Gentle (Mac stays responsive)" (with this machine's word) and
// "Full speed".
QString speedLabel(Speed speed);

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

    bool dropping() const { return dropping_; }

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
    const std::vector<GameRow*>& gameRows() const { return gameRows_; }
    const std::vector<OnlineRow*>& onlineRows() const { return onlineRows_; }
    QComboBox* speedPicker() const { return speed_; }
    LinesLabel* footerMessage() const { return message_; }
    QPushButton* uploadButton() const { return upload_; }
    QPushButton* stopButton() const { return stop_; }
    XMLGameSheet* xmlSheet() const { return xmlSheet_; }
    LiveSheet* liveSheet() const { return liveSheet_; }
    DropHighlight* dropHighlight() const { return highlight_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* makeHeader();
    QWidget* makeFolderBar();
    QWidget* makeContent();
    QWidget* makeFooter();

    void showTeams();
    void showTeam();
    void showFolder();
    void showEnabled();
    void showGames();          // the list was replaced: rows follow it, reusing rows by id
    void showGame(int index);  // one entry changed in place
    void showAllRows();        // statuses or enabled rules of every row changed
    void showOnline();
    void showContent();
    void showFooter();
    void showSheets();
    void setDropping(bool dropping);

    AppModel& model_;
    bool dropping_ = false;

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
    InsetSection* localSection_;
    QLabel* onlineHeader_;
    InsetSection* onlineSection_;
    QLabel* onlineFooter_;
    std::vector<GameRow*> gameRows_;
    std::vector<OnlineRow*> onlineRows_;

    QComboBox* speed_;
    LinesLabel* message_;
    QPushButton* upload_;
    QPushButton* stop_;

    DropHighlight* highlight_;
    QPointer<XMLGameSheet> xmlSheet_;
    QPointer<LiveSheet> liveSheet_;
};

}  // namespace ferry::ui
