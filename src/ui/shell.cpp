#include "ui/shell.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QStackedWidget>
#include <QTimer>

#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "platform/app_home.hpp"
#include "platform/settings.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/main_view.hpp"
#include "ui/sign_in_view.hpp"
#include "ui/single_instance.hpp"
#include "ui/snapshots.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

constexpr int kMinWidth = 920;
constexpr int kMinHeight = 560;
constexpr int kUsualWidth = 1100;
constexpr int kUsualHeight = 700;
constexpr int kAlertWidth = 380;
constexpr const char* kQuitsProperty = "ferryQuits";

QPushButton* addAnswer(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role,
                       bool quits) {
    QPushButton* button = box.addButton(text, role);
    button->setProperty(kQuitsProperty, quits);
    return button;
}

// A termination signal (the desktop session ending, a service manager, Ctrl+C in a terminal)
// is a quit without a question: it can't be answered. The handler only writes a byte; the
// main thread reads it and quits.
int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitSignalPipe[1], &byte, 1);
}

void quitOnSignals(QObject* owner) {
    if (::pipe(quitSignalPipe) != 0) return;
    for (int fd : quitSignalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        while (::read(quitSignalPipe[0], &byte, 1) > 0) {
        }
        QApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

namespace {

std::unique_ptr<QMessageBox> plainAlert(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QStringLiteral("Game Ferry"));
    // An alert is answered, never minimised or maximised.
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowCloseButtonHint);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

// Qt sizes an alert to its shortest line; a desktop alert is wide enough to read its
// explanation in two or three lines.
void widen(QMessageBox& box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(kAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace

std::unique_ptr<QMessageBox> alreadyOpenAlert(QWidget* parent) {
    auto box = plainAlert(parent);
    box->setText(QStringLiteral("Game Ferry is already open."));
    box->setInformativeText(QStringLiteral(
        "Use the Game Ferry window that's open, or quit it and open Game Ferry again."));
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    widen(*box);
    return box;
}

Launch claimWindow(SingleInstance& instance, const QVariantMap& platformData,
                   const std::filesystem::path& home, std::optional<InstanceLock>& lock) {
    if (instance.claim(platformData) == SingleInstance::Outcome::handedOver)
        return Launch::handedOver;
    // Held with a bus too: a window of another desktop session may share the data folder.
    lock.emplace(home);
    if (lock->state() != InstanceLock::State::elsewhere) return Launch::open;
    alreadyOpenAlert(nullptr)->exec();
    return Launch::refused;
}

std::unique_ptr<QMessageBox> quitAlert(const AppModel& model, QWidget* parent) {
    if (!model.live() && !model.uploading()) return nullptr;
    auto box = plainAlert(parent);
    // Live comes first: with both running, only this question is asked.
    if (model.live()) {
        box->setText(QStringLiteral("End Live first?"));
        box->setInformativeText(QStringLiteral(
            "Dashboards are following this game. Quitting now leaves it marked LIVE until you go "
            "live with it again and End Live."));
        QPushButton* keep =
            addAnswer(*box, QStringLiteral("&Keep Running"), QMessageBox::RejectRole, false);
        addAnswer(*box, QStringLiteral("&Quit Anyway"), QMessageBox::DestructiveRole, true);
        box->setDefaultButton(keep);
        box->setEscapeButton(keep);
    } else {
        box->setText(QStringLiteral("Stop uploading and quit?"));
        box->setInformativeText(qText(stopKeeps(model.compressing())));
        QPushButton* quit = addAnswer(*box, QStringLiteral("&Quit"), QMessageBox::AcceptRole, true);
        QPushButton* keep =
            addAnswer(*box, QStringLiteral("&Keep Uploading"), QMessageBox::RejectRole, false);
        box->setDefaultButton(quit);
        box->setEscapeButton(keep);
    }
    widen(*box);
    return box;
}

bool alertQuits(const QMessageBox& alert) {
    const QAbstractButton* answer = alert.clickedButton();
    return answer && answer->property(kQuitsProperty).toBool();
}

AppWindow::AppWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
    setWindowTitle(QStringLiteral("Game Ferry"));
    setWindowIcon(style::appIcon());
    screens_ = new QStackedWidget(this);
    screens_->setMinimumSize(kMinWidth, kMinHeight);
    signIn_ = new SignInView(model_, screens_);
    main_ = new MainView(model_, screens_);
    screens_->addWidget(signIn_);
    screens_->addWidget(main_);
    setCentralWidget(screens_);
    if (QScreen* screen = this->screen()) {
        fitTo(screen->availableGeometry());
    } else {
        resize(1100, 700);
    }

    // Quit (Ctrl+Q, Cmd+Q) is the one command of the window; nothing opens a second one.
    auto* quit = new QAction(QStringLiteral("Quit Game Ferry"), this);
    quit_ = quit;
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    if (!keys.contains(ctrlQ)) keys.append(ctrlQ);
    quit->setShortcuts(keys);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &AppWindow::requestQuit);
    addAction(quit);
#ifdef Q_OS_MACOS
    menuBar()->addMenu(QStringLiteral("File"))->addAction(quit);
#endif

    connect(&model_.account(), &Account::signedInChanged, this, &AppWindow::showScreen);
    showScreen();
}

void AppWindow::fitTo(const QRect& available) {
    // The frame the window manager adds, as it is now or, before the first showing, a usual
    // title bar and border.
    QMargins frame(1, 30, 1, 1);
    if (isVisible()) {
        const QRect outer = frameGeometry(), inner = geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize room = available.size().shrunkBy(frame);
    screens_->setMinimumSize(std::min(kMinWidth, room.width()),
                             std::min(kMinHeight, room.height()));
    // The usual size grows with the font (a 15-point font needs a third more room for the
    // same window), up to the screen's free area.
    const QSize wanted(style::scaled(kUsualWidth), style::scaled(kUsualHeight));
    resize(wanted.boundedTo(room).expandedTo(QSize(1, 1)));
    // Centred on the free area, the title bar inside it.
    const QSize outer = this->size().grownBy(frame);
    move(available.left() + std::max(0, (available.width() - outer.width()) / 2),
         available.top() + std::max(0, (available.height() - outer.height()) / 2));
}

void AppWindow::showScreen() {
    QWidget* screen = model_.account().signedIn() ? static_cast<QWidget*>(main_) : signIn_;
    if (screens_->currentWidget() == screen) return;
    screens_->setCurrentWidget(screen);
    if (screen == signIn_) {
        signIn_->emailField()->setFocus();
    }
}

bool AppWindow::quitCheck() {
    std::unique_ptr<QMessageBox> alert = quitAlert(model_, this);
    if (!alert) return true;
    alert->exec();
    return alertQuits(*alert);
}

void AppWindow::requestQuit() {
    close();
}

void AppWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    if (!quitCheck()) {
        event->ignore();
        return;
    }
    quitting_ = true;
    event->accept();
    if (model_.uploading() || model_.live()) {
        // The run or the live loop is not stopped first: the process simply ends. Parts
        // already sent and their resume files stay, and the compressor child goes with us.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    QApplication::quit();
}

void AppWindow::sessionEnding(QSessionManager& manager) {
    if (quitting_ || !manager.allowsInteraction()) return;
    if (quitCheck()) {
        // The session ends the process itself; the window must not ask again on the way.
        quitting_ = true;
    } else {
        manager.cancel();
    }
    manager.release();
}

void AppWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (started_) return;
    started_ = true;
    launch(model_.start());
    if (!model_.account().signedIn()) signIn_->emailField()->setFocus();
}

int runWindowApplication(int argc, char** argv, const std::string& supabase, const std::string& key,
                         const std::string& site) {
    // Before Qt takes the launcher's startup id out of the environment.
    const QVariantMap launchData = SingleInstance::launchData();
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Game Ferry"));
    QGuiApplication::setDesktopFileName(QStringLiteral("game-ferry"));
    QApplication::setWindowIcon(style::appIcon());
    style::applyApplicationStyle();

    SingleInstance instance;
    std::optional<InstanceLock> lock;
    switch (claimWindow(instance, launchData, appHome(), lock)) {
        case Launch::handedOver:
            return 0;
        case Launch::refused:
            return 1;
        case Launch::open:
            break;
    }

    FileDialogs dialogs;
    ModelSetup setup;
    setup.supabase = supabase;
    setup.key = key;
    setup.site = site;
    setup.dialogs = &dialogs;
    // The store the command line and package loading use too; it lives as long as the process.
    setup.settings = std::shared_ptr<SettingsStore>(&userDefaults(), [](SettingsStore*) {});
    AppModel model(std::move(setup));
    AppWindow window(model);
    dialogs.setParent(&window);
    instance.setWindow(&window);

    // The desktop session ending is a quit request like any other.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, &AppWindow::sessionEnding,
                     Qt::DirectConnection);

    std::unique_ptr<Snapshots> snapshots;
    if (qEnvironmentVariableIsSet("GAME_FERRY_SNAPSHOT")) {
        snapshots = std::make_unique<Snapshots>(qEnvironmentVariable("GAME_FERRY_SNAPSHOT"));
    }
    quitOnSignals(&app);
    window.show();
    app.exec();
    // Every setting is written when it changes, so nothing is left to save. The process ends
    // now rather than when the requests and package loads still under way on the model's
    // workers end: a quit must not leave a hidden process behind for a minute.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace ferry::ui
