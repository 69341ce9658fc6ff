// TeamHeader: the main window's top bar: the team picker (by organisation), the chosen team's
// organisation, the signed-in address and Sign Out. It shows the Account; choosing a team is
// the model's flow (its games are listed).
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class TeamHeader : public QWidget {
    Q_OBJECT
  public:
    explicit TeamHeader(AppModel& model, QWidget* parent = nullptr);

    QComboBox* teamPicker() const { return teamPicker_; }
    QLabel* orgName() const { return orgName_; }
    QLabel* accountEmail() const { return email_; }
    QPushButton* signOutButton() const { return signOut_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showTeams();
    void showTeam();
    // Live mode and a run belong to the team they started for.
    void showEnabled();

    AppModel& model_;
    QComboBox* teamPicker_;
    QLabel* orgName_;
    QLabel* email_;
    QPushButton* signOut_;
};

}  // namespace ferry::ui
