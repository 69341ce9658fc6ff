// The window application: the one main window, whose content swaps between the sign-in
// screen and the main view as the model's signedIn changes, and the quit check that asks
// before ending an upload or a live session.
#pragma once

#include <QMainWindow>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/instance_lock.hpp"

class QAction;
class QMessageBox;
class QRect;
class QSessionManager;
class QStackedWidget;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class MainView;
class SignInView;
class SingleInstance;

// The alert to show before quitting, or none when quitting needs no question: while live,
// "End Live first?" (Keep Running, the default, then Quit Anyway); else while uploading
// "Stop uploading and quit?" (Quit, the default, then Keep Uploading).
std::unique_ptr<QMessageBox> quitAlert(const AppModel& model, QWidget* parent);
// Whether the answer given to that alert quits.
bool alertQuits(const QMessageBox& alert);

// The alert of a second window that the session bus could not hand over to the first (there
// is no bus, or the first is on another one) while the first holds the data folder: it says
// so and offers nothing but OK, and this copy ends without uploading anything.
std::unique_ptr<QMessageBox> alreadyOpenAlert(QWidget* parent);

// What a launch of the window does before it opens one: hands over to the window already
// running (through `instance`, with the launcher's `platformData`), or takes the lock of the
// data folder `home` into `lock`; when another window holds that lock, shows the alert above
// (modal, until answered) and refuses. A lock that cannot be made at all (a read-only
// folder) doesn't keep the window from opening.
enum class Launch { open, handedOver, refused };
Launch claimWindow(SingleInstance& instance, const QVariantMap& platformData,
                   const std::filesystem::path& home, std::optional<InstanceLock>& lock);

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
    // The quit command: the platform's Quit keys and Ctrl+Q, which some platform themes
    // leave out of the platform's list.
    QAction* quitAction() const { return quit_; }

    // Sizes the window for a screen whose free area (without panels) is `available`: the
    // usual 1100 x 700 (grown with a larger font), or less on a smaller screen, title bar and frame
    // included, so the footer and the upload button are on the screen. The minimum size gives way
    // too on a screen smaller than it.
    void fitTo(const QRect& available);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void showScreen();

    AppModel& model_;
    QStackedWidget* screens_;
    SignInView* signIn_;
    MainView* main_;
    QAction* quit_;
    bool started_ = false;
    bool quitting_ = false;
};

// Runs the window application against the service at these addresses until it quits; the
// process's exit status.
int runWindowApplication(int argc, char** argv, const std::string& supabase, const std::string& key,
                         const std::string& site);

}  // namespace ferry::ui
