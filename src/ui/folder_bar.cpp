/*
 * Lays out one row with the games folder's path, the folder button, three buttons for bringing
 * games in, a drag hint and a refresh button. Clicks go out to the model, and what they change
 * comes back through the model's signals: showFolder rewrites the path and the folder button, and
 * showEnabled works out which controls can be used. Widths are settled by hand in fitWidth, which
 * runs on each resize and after each folder change. It shares its path floor and its list of
 * buttons with minimumSizeHint, so both must count the same widgets.
 */
#include "ui/folder_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

ShortenedButton* symbolButton(style::Symbol symbol, const QString& title, const QString& help,
                              QWidget* parent) {
    auto* button = new ShortenedButton(title, parent);
    style::setSymbol(button, symbol);
    button->setHelp(help);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could then
    // press it.
    button->setAutoDefault(false);
    return button;
}

// The folder's path keeps room for this many letters before anything else gives way.
constexpr int kPathLetters = 18;

}  // namespace

// The model is kept by reference and the click handlers use it, so it must outlive the bar.
FolderBar::FolderBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    folderIcon_ = new QLabel(this);
    style::setSymbol(folderIcon_, style::Symbol::folder, style::Colour::secondary, 16);
    folderText_ = new ElidedLabel(Qt::ElideMiddle, this);
    folderText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    folderButton_ = new ShortenedButton(QString(), this);
    folderButton_->setAutoDefault(false);
    connect(folderButton_, &QPushButton::clicked, this, [this] { launch(model_.chooseFolder()); });
    addGames_ = symbolButton(
        style::Symbol::plus, QStringLiteral("&Add Games…"),
        QStringLiteral(
            "Add .SCVideo packages or .sczip files from anywhere (or drag them into the window)"),
        this);
    connect(addGames_, &QPushButton::clicked, this, [this] { launch(model_.chooseGames()); });
    addXml_ = symbolButton(style::Symbol::docBadgePlus, QStringLiteral("Add &XML and Video…"),
                           QStringLiteral("For Hudl Assist and other Sportscode-style XML: add "
                                          "the XML and its video files, then name each angle"),
                           this);
    connect(addXml_, &QPushButton::clicked, this, [this] { launch(model_.chooseXMLFiles()); });
    goLive_ = symbolButton(
        style::Symbol::live, QStringLiteral("Go &Live…"),
        QStringLiteral("Coding a game live in Sportscode? Dashboards follow its codes as you go"),
        this);
    connect(goLive_, &QPushButton::clicked, this, [this] { model_.chooseLive(); });
    dragHint_ = new QLabel(QStringLiteral("or drag them in"), this);
    style::setTextColour(dragHint_, style::Colour::tertiary);
    refresh_ = new QToolButton(this);
    style::setSymbol(refresh_, style::Symbol::refresh);
    refresh_->setToolTip(QStringLiteral("Look for games again"));
    // The button has an icon and no text, so a screen reader needs this name.
    refresh_->setAccessibleName(QStringLiteral("Look for games again"));
    refresh_->setFocusPolicy(Qt::StrongFocus);
    connect(refresh_, &QToolButton::clicked, this, [this] { launch(model_.refresh({})); });
    // F5 and Ctrl+R (Cmd+R on macOS), anywhere in the window, as the button would.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Going through click() makes the key run the button's own connection, and nothing
            // happens while the button is disabled, for instance while the list is loading.
            if (refresh_->isEnabled() && isEnabled()) refresh_->click();
        });
        refreshKeys_.push_back(shortcut);
    }

    row->addWidget(folderIcon_, 0, Qt::AlignVCenter);
    row->addWidget(folderText_, 1, Qt::AlignVCenter);
    row->addWidget(folderButton_, 0, Qt::AlignVCenter);
    row->addStretch(0);
    row->addWidget(addGames_, 0, Qt::AlignVCenter);
    row->addWidget(addXml_, 0, Qt::AlignVCenter);
    row->addWidget(goLive_, 0, Qt::AlignVCenter);
    row->addWidget(dragHint_, 0, Qt::AlignVCenter);
    row->addWidget(refresh_, 0, Qt::AlignVCenter);

    // showEnabled reads the team, the upload, the live session and the list's loading state; each
    // has its signal here, and a new condition there needs one too.
    connect(&model_.list(), &GameList::folderChanged, this, &FolderBar::showFolder);
    connect(&model_.list(), &GameList::loadingChanged, this, &FolderBar::showEnabled);
    connect(&model_.account(), &Account::teamChanged, this, &FolderBar::showEnabled);
    connect(&model_, &AppModel::uploadingChanged, this, &FolderBar::showEnabled);
    connect(&model_, &AppModel::liveChanged, this, &FolderBar::showEnabled);
    // The signals tell of later changes only, so the first state is set here. This has to follow
    // the building of the row, since showFolder ends in fitWidth, which measures nearly every
    // widget.
    showFolder();
    showEnabled();
}

void FolderBar::showFolder() {
    const auto& folder = model_.list().folder();
    if (folder) {
        const QString text = qPath(*folder);
        folderText_->setText(text);
        // The label may cut the middle of a long path, so the tooltip holds it whole.
        folderText_->setToolTip(text);
        style::setTextColour(folderText_, style::Colour::primary);
        // The Alt letters H and C stay clear of A, X and L on the other buttons; Qt treats a
        // shared letter as ambiguous.
        folderButton_->setText(QStringLiteral("C&hange…"));
    } else {
        folderText_->setText(QStringLiteral("No games folder chosen for this team"));
        // Otherwise the previous folder's path would still show on hover.
        folderText_->setToolTip(QString());
        style::setTextColour(folderText_, style::Colour::secondary);
        folderButton_->setText(QStringLiteral("&Choose Folder…"));
    }
    // A new path or button title changes the widths needed without any resize event.
    fitWidth(width());
}

// The layout's own minimum would count the drag hint while it shows, and a parent layout would
// then never let the bar get narrow enough to drop it.
QSize FolderBar::minimumSizeHint() const {
    // The path at its least, the buttons shortened and the drag hint left out.
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    int width = margins.left() + margins.right() + folderIcon_->sizeHint().width() + pathFloor() +
                refresh_->sizeHint().width() + 5 * spacing;
    for (const ShortenedButton* button : buttons()) width += button->shortestSize().width();
    return {width, QWidget::minimumSizeHint().height()};
}

int FolderBar::pathFloor() const {
    const QFontMetrics fm(folderText_->font());
    // With letters averaging 7 pixels the floor is 18 * 7 = 126; a text only 90 wide keeps 90, so
    // a short path reserves no empty room.
    return std::min(folderText_->sizeHint().width(), fm.averageCharWidth() * kPathLetters);
}

std::vector<ShortenedButton*> FolderBar::buttons() const {
    return {folderButton_, addGames_, addXml_, goLive_};
}

void FolderBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitWidth(width());
}

void FolderBar::fitWidth(int width) {
    // What gives way as the bar narrows: first the path (down to some two dozen letters), then
    // the drag hint, which says again what the add buttons' help says, then the buttons'
    // titles, shortened with "…".
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    const int path = pathFloor();
    int whole = margins.left() + margins.right() + folderIcon_->sizeHint().width() + path +
                refresh_->sizeHint().width() + 5 * spacing;
    for (const ShortenedButton* button : buttons()) whole += button->sizeHint().width();
    const int hint = dragHint_->sizeHint().width() + spacing;
    // If whole is 700 and the hint with its spacing 90, the hint shows from 790 up, 700 to 789
    // hides it with full titles, and below 700 the titles shorten.
    const bool showHint = width >= whole + hint;
    // isHidden() tells the hint's own setting even before the window is shown, when isVisible()
    // would be false regardless.
    if (dragHint_->isHidden() == showHint) dragHint_->setVisible(showHint);
    const bool shorten = width < whole;
    for (ShortenedButton* button : buttons()) button->setShortening(shorten);
    // While the buttons give way the path holds its letters, so they give way first.
    if (shorten) {
        folderText_->setFixedWidth(path);
    } else if (folderText_->maximumWidth() != QWIDGETSIZE_MAX) {
        // A maximum below QWIDGETSIZE_MAX marks a width fixed by an earlier narrow pass; both
        // limits must be lifted or the path could not grow again.
        folderText_->setMinimumWidth(0);
        folderText_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void FolderBar::showEnabled() {
    const bool uploading = model_.uploading();
    // Qt disables children along with their parent but keeps their own setting, so with a team
    // chosen and a live session open the bar is enabled while Go Live stays off.
    setEnabled(model_.account().team().has_value() && !uploading);
    goLive_->setEnabled(!model_.live().has_value());
    refresh_->setEnabled(!uploading && !model_.list().loading());
}

}  // namespace ferry::ui
