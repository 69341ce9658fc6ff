// GameRow: one game of the games list found on this computer. It shows a RowView (the value
// the model computes for it) and emits the user's edits: the upload tick, a guessed date
// fixed, team or scouting game, the angles. The right-hand column shows the game's status or
// its upload progress. It holds no model.
#pragma once

#include <QFont>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/row_view.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QHBoxLayout;

namespace ferry::ui {

class ElidedLabel;
class LinesLabel;
class SegmentedControl;
class Spinner;
class StatusBadge;

// The angle group's width, the same for every row of the list: 94 without packages, else
// 56 + 38 x the most streams of any package (`mostAngles`), capped at six.
int angleColumnWidth(std::optional<std::size_t> mostAngles);
// The same rule at `font`: never narrower than the points above, and wide enough for the
// word and the boxes at that font.
int angleColumnWidth(std::optional<std::size_t> mostAngles, const QFont& font);

class GameRow : public QWidget {
    Q_OBJECT
  public:
    explicit GameRow(QWidget* parent = nullptr);

    // Shows `view`, the row's only input. Only what differs from what is shown is touched, so
    // typing in the date field keeps its cursor while the model echoes each key.
    void show(const RowView& view);
    const std::string& id() const { return id_; }
    // The angle group's width, the same for every row of the list.
    void setAngleColumnWidth(int width);
    // The row's focusable controls in reading order (tick, date, kind, angles); hidden ones
    // are passed over by Tab.
    std::vector<QWidget*> focusChain() const;
    // The status column sits under the angles (the row is too narrow for one line).
    bool statusWrapped() const { return wrapped_; }
    // What the status column says, as a screen reader hears it with the row's controls
    // ("New", "Failed – …", "Uploading Angle 1, 40 %").
    QString statusText() const { return statusText_; }

    // The row's controls, for tests and assistive tools.
    QCheckBox* tick() const { return tick_; }
    QLineEdit* dateField() const { return dateField_; }
    QLabel* dateText() const { return dateText_; }
    SegmentedControl* kindSwitch() const { return kind_; }
    QWidget* angleGroup() const { return angles_; }
    QLabel* angleWord() const { return angleWord_; }
    const std::vector<QCheckBox*>& angleBoxes() const { return angleBoxes_; }
    QWidget* statusColumn() const { return statusColumn_; }
    StatusBadge* badge() const { return badge_; }
    QLabel* runLabel() const { return runLabel_; }
    QProgressBar* progress() const { return progress_; }
    Spinner* spinner() const { return spinner_; }
    LinesLabel* note() const { return note_; }
    // Shown while the run waits for the network (Try Now), and for a game left live by an
    // earlier launch (End Live, Stop Live).
    QPushButton* tryNowButton() const { return tryNow_; }
    QPushButton* endLiveButton() const { return endLive_; }
    QPushButton* stopLiveButton() const { return stopLive_; }
    LinesLabel* loadError() const { return loadError_; }
    ElidedLabel* title() const { return title_; }
    QLabel* detailsTeams() const { return teams_; }
    QLabel* detailsSource() const { return source_; }

  signals:
    // The user's edits of the game `id`; the row shows them once the model has them.
    void selectedEdited(const std::string& id, bool selected);
    void dateEdited(const std::string& id, const QString& date);
    void kindEdited(const std::string& id, GameKind kind);
    void angleEdited(const std::string& id, int number, bool chosen);
    // The user's asks of the row's buttons for the game `id`.
    void tryNowAsked(const std::string& id);
    void endLiveAsked(const std::string& id);
    void stopLiveAsked(const std::string& id);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* makeTitleBlock();
    // One line while the row is wide enough for all its columns, else the status column on a
    // line of its own under the angles; only the width decides, so the two never alternate.
    void arrange(int width);
    int oneLineWidth() const;
    void showStatusText(const QString& text);
    QWidget* makeAngles();
    QWidget* makeStatusColumn();
    void showDetails(const RowView& view);
    void showAngles(const RowView& view);
    void showStatus(const RowView& view);

    std::string id_;
    QHBoxLayout* line_;
    QHBoxLayout* underLine_;
    bool wrapped_ = false;
    int statusHeight_ = 0;  // on one line: what its tallest content needs
    QString statusText_;
    QWidget* titleBlock_;
    QCheckBox* tick_;
    ElidedLabel* title_;
    QWidget* details_;
    QLineEdit* dateField_;
    QLabel* dateText_;
    QLabel* teams_;
    QLabel* source_;
    std::vector<QLabel*> dots_;
    LinesLabel* loadError_;
    SegmentedControl* kind_;
    QWidget* angles_;
    QLabel* angleWord_;
    QScrollArea* strip_;
    QWidget* stripContent_;
    QHBoxLayout* stripLayout_;
    std::vector<QCheckBox*> angleBoxes_;
    std::vector<std::pair<int, std::string>> shownAngles_;
    QWidget* statusColumn_;
    QWidget* runLine_;
    QLabel* runIcon_;
    QLabel* runLabel_;
    QProgressBar* progress_;
    Spinner* spinner_;
    StatusBadge* badge_;
    LinesLabel* note_;
    QPushButton* tryNow_;
    QPushButton* endLive_;
    QPushButton* stopLive_;
};

}  // namespace ferry::ui
