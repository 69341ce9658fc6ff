// RunFooter: the main window's footer: the compression and upload speed pickers, the run's
// whole progress, the message line and the upload or Stop button. Each of its parts follows
// only what it shows, so a progress report repaints the fraction and nothing else.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

#include "pipeline/speed.hpp"

class QComboBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QShortcut;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class LinesLabel;

// The speed picker's words: "Gentle (Mac stays responsive)" (with this machine's word) and
// "Full speed".
QString speedLabel(Speed speed);
// The upload speed picker's words: "No limit", "10 MB/s", … "1 MB/s".
QString uploadLimitLabel(int megabytesPerSecond);

class RunFooter : public QWidget {
    Q_OBJECT
  public:
    explicit RunFooter(AppModel& model, QWidget* parent = nullptr);

    QComboBox* speedPicker() const { return speed_; }
    QComboBox* uploadLimitPicker() const { return limit_; }
    // The run's whole progress while it is under way ("Game 1 of 2 · 38 %").
    LinesLabel* runProgress() const { return runProgress_; }
    // The same as a bar: value in percent, the words as its accessible description.
    QProgressBar* runProgressBar() const { return runBar_; }
    LinesLabel* message() const { return message_; }
    QPushButton* uploadButton() const { return upload_; }
    QPushButton* stopButton() const { return stop_; }
    // Return and Enter press the upload button, unless a sheet has them.
    void setReturnKeyEnabled(bool enabled);
    QSize minimumSizeHint() const override;
    // Gives the keyboard to `before` if it can take it, else to the upload button, else to
    // the speed picker: after a run or a sheet, never to whatever comes first in the window.
    void focusBack(QWidget* before);

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showSpeeds();
    void showProgress();
    void showMessage();
    void showButtons();
    void fitSpeedPicker();
    // The message beside the pickers, or on its own line under them when the footer is narrow;
    // only the width (and whether a run shows its progress) decides.
    void arrange(int width);
    void holdHeight();

    AppModel& model_;
    QHBoxLayout* line_;
    QHBoxLayout* underLine_;
    bool wrapped_ = false;
    QWidget* speedBox_;
    QWidget* limitBox_;
    QComboBox* speed_;
    QComboBox* limit_;
    QWidget* runBox_;
    LinesLabel* runProgress_;
    QProgressBar* runBar_;
    QPointer<QWidget> beforeRun_;
    LinesLabel* message_;
    QPushButton* upload_;
    QPushButton* stop_;
    std::vector<QShortcut*> returnKeys_;
};

}  // namespace ferry::ui
