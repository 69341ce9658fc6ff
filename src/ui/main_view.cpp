/*
 * Stacks the signed-in window's views and keeps them in step with the model through its signals.
 * The model's drafts decide which sheets are open: a draft change runs showSheets, which opens or
 * closes the sheet, switches the input guard and hands the keyboard back at the end. A sheet the
 * user dismisses clears its draft, which leads back through the same path. File drags go
 * separately, through carriesFiles for acceptance and droppedFiles for the paths given to the
 * model.
 */
#include "ui/main_view.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/folder_bar.hpp"
#include "ui/games_view.hpp"
#include "ui/live_banner.hpp"
#include "ui/live_sheet.hpp"
#include "ui/run_footer.hpp"
#include "ui/style.hpp"
#include "ui/team_header.hpp"
#include "ui/widgets.hpp"
#include "ui/xml_game_sheet.hpp"

namespace ferry::ui {

namespace {

// Opens the sheet while its draft exists and closes it when the draft goes. A sheet closed
// some other way than its buttons (Escape, the window manager) discards the draft.
template <class Sheet, class Discard>
void followDraft(QPointer<Sheet>& sheet, bool drafting, MainView* view, AppModel& model,
                 Discard discard) {
    // Acts only when the draft and the sheet disagree, so calling it again with nothing changed
    // does nothing.
    if (drafting && !sheet) {
        sheet = new Sheet(model, view);
        QObject::connect(sheet, &QDialog::finished, view, discard);
        // Not window-modal: a blocked window refuses drops, and the sheet asks for videos to
        // be dragged into it. SheetGuard keeps the window's other input for the sheet.
        sheet->show();
    } else if (!drafting && sheet) {
        // The pointer is cleared first, so a nested call during the close finds no sheet to close
        // again.
        Sheet* closing = sheet;
        sheet = nullptr;
        // Closing a visible dialog emits finished, which would run the discard; the draft has
        // already gone, so the view stops listening before close().
        closing->disconnect(view);
        closing->close();
        // The deletion waits for the event loop because this may run inside a click handler of the
        // sheet's own button.
        closing->deleteLater();
    }
}

}  // namespace

// While a sheet is open the window behind it takes no clicks, keys or wheel turns (they
// bring the sheet forward instead), as a modal sheet would; dragged files still reach it.
class SheetGuard : public QObject {
  public:
    SheetGuard(MainView* view, std::function<QWidget*()> sheet)
        : QObject(view), view_(view), sheet_(std::move(sheet)) {}

    void follow(bool open) {
        // showSheets calls this at each draft change; only a real change touches the application's
        // filter, which sees the events of the whole program while installed.
        if (open == watching_) return;
        watching_ = open;
        if (open) {
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::TouchBegin:
                break;
            default:
                return false;
        }
        // Events also pass through objects that are not widgets, such as the native window; those
        // go on, and the cast below needs a widget.
        if (!object->isWidgetType()) return false;
        // The whole top-level window is blocked, not just this view. The sheet is a window of its
        // own, so its input passes here.
        if (static_cast<QWidget*>(object)->window() != view_->window()) return false;
        if (QWidget* sheet = sheet_()) {
            // Only a mouse press brings the sheet forward. Releases, keys and wheel turns are
            // swallowed without raising it.
            if (event->type() == QEvent::MouseButtonPress) {
                sheet->raise();
                sheet->activateWindow();
            }
        }
        return true;
    }

  private:
    MainView* view_;
    std::function<QWidget*()> sheet_;
    bool watching_ = false;
};

// One local file is enough: a drag of a web link and a video is accepted, and droppedFiles then
// leaves the link out.
bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls()) {
        if (url.isValid() && url.isLocalFile()) return true;
    }
    return false;
}

std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isValid() || !url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty()) continue;
        files.push_back(pathFrom(path));
    }
    return files;
}

MainView::MainView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAcceptDrops(true);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    header_ = new TeamHeader(model_, this);
    stack->addWidget(header_);
    stack->addWidget(new Divider(this));
    folderBar_ = new FolderBar(model_, this);
    stack->addWidget(folderBar_);
    stack->addWidget(new Divider(this));
    banner_ = new LiveBanner(model_, this);
    stack->addWidget(banner_);
    bannerDivider_ = new Divider(this);
    stack->addWidget(bannerDivider_);
    content_ = new QStackedWidget(this);
    games_ = new GamesView(model_, content_);
    content_->addWidget(games_);
    connect(games_, &GamesView::rowsBuilt, this, &MainView::rowsBuilt);
    messagePage_ = new QWidget(content_);
    auto* messageColumn = new QVBoxLayout(messagePage_);
    messageColumn->setContentsMargins(24, 24, 24, 24);
    messageColumn->setSpacing(12);
    contentMessage_ = new QLabel(messagePage_);
    contentMessage_->setAlignment(Qt::AlignCenter);
    contentMessage_->setWordWrap(true);
    style::setTextColour(contentMessage_, style::Colour::secondary);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"), messagePage_);
    tryAgain_->setAutoDefault(false);
    connect(tryAgain_, &QPushButton::clicked, this,
            [this] { launch(model_.account().loadTeams()); });
    messageColumn->addStretch(1);
    messageColumn->addWidget(contentMessage_);
    messageColumn->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    messageColumn->addStretch(1);
    content_->addWidget(messagePage_);

    stack->addWidget(content_, 1);
    stack->addWidget(new Divider(this));
    footer_ = new RunFooter(model_, this);
    stack->addWidget(footer_);

    highlight_ = new DropHighlight(this);
    // Asked at each blocked event, so the guard holds no sheet pointer of its own. With both
    // sheets open the XML sheet comes forward.
    guard_ = new SheetGuard(this, [this]() -> QWidget* {
        if (xmlSheet_) return xmlSheet_;
        return liveSheet_;
    });

    connect(&model_, &AppModel::contentChanged, this, &MainView::showContent);
    // A run that ends while the user looks elsewhere is told on the desktop.
    model_.setWindowActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                model_.setWindowActive(state == Qt::ApplicationActive);
            });
    for (auto signal : {&AppModel::liveChanged, &AppModel::liveLeftChanged}) {
        connect(&model_, signal, this, [this] {
            banner_->showLive();
            bannerDivider_->setVisible(model_.live() || model_.liveLeft());
        });
    }
    connect(&model_.xml(), &XmlDraft::changed, this, &MainView::showSheets);
    connect(&model_, &AppModel::liveDraftChanged, this, &MainView::showSheets);

    // The signals tell only of later changes, so the present state is shown once by hand. This
    // comes last because showSheets uses footer_ and guard_, and a draft may already exist.
    showContent();
    bannerDivider_->setVisible(model_.live() || model_.liveLeft());
    showSheets();
}

MainView::~MainView() {
    // guard_ is a child, deleted only after this class's members are gone, and its callback reads
    // the sheet pointers. The filter must therefore be off before they go.
    guard_->follow(false);
    // The sheets are windows of their own; they go with the view.
    delete xmlSheet_;
    delete liveSheet_;
}

void MainView::showContent() {
    const auto message = model_.contentMessage();
    if (message) {
        contentMessage_->setText(*message);
        // Offered only when no team is known and the last load failed. It hides while a new load
        // runs, so a second click cannot start another.
        tryAgain_->setVisible(!model_.account().team() && model_.account().teamsFailure() &&
                              !model_.account().loadingTeams());
        content_->setCurrentWidget(messagePage_);
    } else {
        content_->setCurrentWidget(games_);
    }
}

void MainView::showSheets() {
    const bool wasOpen = xmlSheet_ || liveSheet_;
    // Noted before followDraft shows a sheet, which takes the keyboard. A second sheet opening
    // over the first keeps the earlier note, and the QPointer turns null if the noted widget is
    // deleted meanwhile.
    if (!wasOpen) beforeSheet_ = window()->focusWidget();
    // Escape takes the long way round: finished runs the discard, the cleared draft signals a
    // change, and showSheets comes back here to drop the closed sheet. The check inside spares a
    // draft that is already gone from being cleared again.
    followDraft(xmlSheet_, model_.xml().draft().has_value(), this, model_, [this] {
        if (model_.xml().draft()) model_.xml().set(std::nullopt);
    });
    followDraft(liveSheet_, model_.liveDraft().has_value(), this, model_, [this] {
        if (model_.liveDraft()) model_.setLiveDraft(std::nullopt);
    });
    // Read afresh, since followDraft may have just set or cleared either pointer. When one sheet
    // replaces another, this stays true and the focus is not handed back.
    const bool sheet = xmlSheet_ || liveSheet_;
    guard_->follow(sheet);
    // Back to where the keyboard was (Go Live… may be disabled now: then the upload button),
    // not to whatever comes first in the window (the team picker).
    if (wasOpen && !sheet) footer_->focusBack(beforeSheet_);
    // Return belongs to the open sheet; the window's own would make the key ambiguous.
    footer_->setReturnKeyEnabled(!sheet);
}

bool MainView::dropping() const {
    return highlight_->dropping();
}

void MainView::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesFiles(event->mimeData())) {
        event->acceptProposedAction();
        highlight_->setDropping(true);
    } else {
        event->ignore();
    }
}

void MainView::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainView::dragLeaveEvent(QDragLeaveEvent* event) {
    highlight_->setDropping(false);
    event->accept();
}

void MainView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight has to go here too, whether or not
    // the files are taken.
    highlight_->setDropping(false);
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The paths are copied out now because the drag's data lasts only as long as the event.
    launch(model_.add(droppedFiles(event->mimeData())));
}

void MainView::resizeEvent(QResizeEvent* event) {
    // The highlight lies over the views outside the layout, so nothing else resizes it with the
    // window.
    highlight_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace ferry::ui
