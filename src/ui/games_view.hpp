// GamesView: the games list: "On this computer" with Tick None / Tick All New and a row per
// game, then the team's games that are online but not listed. It is driven by GameList's
// signals alone: a reset rebuilds the rows (reusing them by id, a slice of a few
// milliseconds at a time), a removal drops a row, and dataChanged repaints the rows it names.
#pragma once

#include <QScrollArea>

#include <cstddef>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class GameRow;
class InsetSection;
class OnlineRow;

class GamesView : public QScrollArea {
    Q_OBJECT
  public:
    explicit GamesView(AppModel& model, QWidget* parent = nullptr);
    ~GamesView() override;

    QLabel* localHeader() const { return localHeader_; }
    QLabel* onlineHeader() const { return onlineHeader_; }
    QLabel* onlineFooter() const { return onlineFooter_; }
    // Tick None / Tick All New, above the list.
    QPushButton* tickControl() const { return tickControl_; }
    // Every row of the games list, made now if some were still waiting for their slice.
    const std::vector<GameRow*>& gameRows();
    // Rows are still being made (or old ones deleted) a slice at a time.
    bool buildingRows() const;
    const std::vector<OnlineRow*>& onlineRows() const { return onlineRows_; }

  signals:
    // The rows of the last list are all made (for measuring and tests).
    void rowsBuilt();

  private:
    void showGames();  // the list was replaced: rows follow it, reusing rows by id
    GameRow* makeRow();
    void buildSlice();  // makes and shows the next rows for a few milliseconds
    void finishRows();
    void showRows(int first, int last);  // entries changed in place
    void removeRows(int first, int last);
    void showTickControl();
    void showOnline();

    AppModel& model_;
    QLabel* localHeader_;
    QWidget* localBar_;
    QPushButton* tickControl_;
    InsetSection* localSection_;
    QLabel* onlineHeader_;
    InsetSection* onlineSection_;
    QLabel* onlineFooter_;
    // One per entry of the list, in order; null until its slice makes it.
    std::vector<GameRow*> gameRows_;
    std::size_t cursor_ = 0;  // the next entry a slice shows
    std::vector<GameRow*> doomed_;
    int angleWidth_ = 94;
    QTimer* slices_;
    std::vector<OnlineRow*> onlineRows_;
};

}  // namespace ferry::ui
