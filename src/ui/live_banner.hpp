// LiveBanner: the red strip under the folder bar while a live session runs: what is being
// followed, how far it has got, the latest problem, and the End Live button. For a game that
// an earlier launch left live it names the game and offers End Live and Stop Live.
#pragma once

#include <QString>
#include <QWidget>

#include "model/values.hpp"

class QLabel;
class QPushButton;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class ElidedLabel;
class LinesLabel;

// "Finishing…" while ending; "<codes> codes · <sent> changes sent · read <time> · the video
// uploads at End Live" after a read (the time of day in the user's locale, with seconds);
// "Getting ready…" before the first read.
QString liveStatusLine(const LiveStatus& live);

class LiveBanner : public QWidget {
    Q_OBJECT
  public:
    explicit LiveBanner(AppModel& model, QWidget* parent = nullptr);
    // Shows the model's live status, else the game left live; hides itself without either.
    void showLive();

    ElidedLabel* title() const { return title_; }
    QLabel* status() const { return status_; }
    LinesLabel* note() const { return note_; }
    QPushButton* endButton() const { return end_; }
    QPushButton* stopButton() const { return stop_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppModel& model_;
    QWidget* dot_;
    QLabel* live_;
    ElidedLabel* title_;
    QLabel* status_;
    LinesLabel* note_;
    QPushButton* end_;
    QPushButton* stop_;
};

}  // namespace ferry::ui
