// OnlineRow: a game that is online for the team but not in the games list; read-only.
#pragma once

#include <QString>
#include <QWidget>

#include "cloud/cloud.hpp"

class QLabel;

namespace ferry::ui {

class ElidedLabel;
class StatusBadge;

// The row's details line: the date when present, the first two teams joined with " v ",
// "Scout game" for the kind "scouting" exactly (else "Team game") and the angle count,
// the empty ones dropped, joined with "  ·  ".
QString onlineDetails(const OnlineGame& game);

class OnlineRow : public QWidget {
    Q_OBJECT
  public:
    explicit OnlineRow(QWidget* parent = nullptr);
    void showGame(const OnlineGame& game);
    const std::string& slug() const { return slug_; }

    ElidedLabel* title() const { return title_; }
    ElidedLabel* details() const { return details_; }
    StatusBadge* badge() const { return badge_; }

  private:
    std::string slug_;
    QLabel* icon_;
    ElidedLabel* title_;
    ElidedLabel* details_;
    StatusBadge* badge_;
};

}  // namespace ferry::ui
