// LiveSheet: confirms which package goes live and whether it is the team's own game or a
// scouting game. A new sheet is made each time, so the choice starts at "own".
#pragma once

#include "sportscode/model.hpp"
#include "ui/sheet.hpp"

class QLabel;
class QPushButton;
class QRadioButton;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class LinesLabel;

class LiveSheet : public Sheet {
    Q_OBJECT
  public:
    explicit LiveSheet(AppModel& model, QWidget* parent = nullptr);
    GameKind kind() const;

    QLabel* title() const { return title_; }
    LinesLabel* text() const { return text_; }
    QRadioButton* ownChoice() const { return own_; }
    QRadioButton* scoutingChoice() const { return scouting_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* goLiveButton() const { return goLive_; }

  protected:
    // Dropped files go to the model as a drop on the window would: games join the list.
    void takeFiles(std::vector<std::filesystem::path> files) override;

  private:
    AppModel& model_;
    QLabel* title_;
    LinesLabel* text_;
    QRadioButton* own_;
    QRadioButton* scouting_;
    QPushButton* cancel_;
    QPushButton* goLive_;
};

}  // namespace ferry::ui
