// The window application: the one main window, whose content swaps between the sign-in
// screen and the main view as the model's signedIn changes, and the quit check that asks
// before ending an upload or a live session.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>

class QMessageBox;
class QSessionManager;
class QStackedWidget;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class MainView;
class SignInView;

// The alert to show before quitting, or none when quitting needs no question: while live,
// "End Live first?" (Keep Running, the default, then Quit Anyway); else while uploading
// "Stop uploading and quit?" (Quit, the default, then Keep Uploading).
std::unique_ptr<QMessageBox> quitAlert(const AppModel& model, QWidget* parent);
// Whether the answer given to that alert quits.
bool alertQuits(const QMessageBox& alert);

class AppWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit AppWindow(AppModel& model, QWidget* parent = nullptr);

    // Asks when an upload or live session runs and says whether to quit.
    bool quitCheck();
    // Every quit request comes here: closes the window (through the check) and, when it
    // closes, ends the application.
    void requestQuit();
    // The desktop session is ending: the same check; a "keep" answer cancels the logout.
    void sessionEnding(QSessionManager& manager);

    SignInView* signInView() const { return signIn_; }
    MainView* mainView() const { return main_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void showScreen();

    AppModel& model_;
    QStackedWidget* screens_;
    SignInView* signIn_;
    MainView* main_;
    bool started_ = false;
    bool quitting_ = false;
};

// Runs the window application against the service at these addresses until it quits; the
// process's exit status.
int runWindowApplication(int argc, char** argv, const std::string& supabase, const std::string& key,
                         const std::string& site);

}  // namespace ferry::ui
