#include "ui/main_view.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <map>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/game_row.hpp"
#include "ui/live_banner.hpp"
#include "ui/live_sheet.hpp"
#include "ui/online_row.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui/xml_game_sheet.hpp"

namespace ferry::ui {

namespace {

constexpr int kTeamPickerMax = 320;
constexpr int kSpeedPickerMax = 330;
constexpr int kTeamIndexRole = Qt::UserRole + 1;
// How long one slice of building rows may hold the main thread: the list of a whole season
// is made a slice at a time between frames, so the window keeps drawing and answering.
constexpr qint64 kSliceNanoseconds = 4'000'000;

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    style::setTextColour(label, style::Colour::secondary);
    return label;
}

QPushButton* symbolButton(style::Symbol symbol, const QString& title, const QString& help,
                          QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    style::setSymbol(button, symbol);
    button->setToolTip(help);
    button->setAutoDefault(false);
    return button;
}

// A footer picker behind its title: the title is the picker's buddy (its mnemonic focuses
// it), and the help shows over the title as well as over the picker.
QComboBox* titledPicker(const QString& title, const QString& name, const QString& help,
                        int pickerStretch, QWidget* box) {
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new QLabel(title, box);
    auto* picker = new QComboBox(box);
    picker->setAccessibleName(name);
    // Never narrower than its longest entry, whatever the font.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(picker);
    picker->setToolTip(help);
    box->setToolTip(help);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(picker, pickerStretch, Qt::AlignVCenter);
    return picker;
}

// A section header of the games list, in the small semibold secondary style of inset lists.
QLabel* sectionHeader(QWidget* parent) {
    auto* label = new QLabel(parent);
    style::setFont(label, style::Type::caption, style::Weight::semibold);
    style::setTextColour(label, style::Colour::secondary);
    label->setContentsMargins(12, 0, 12, 0);
    return label;
}

// Opens the sheet while its draft exists and closes it when the draft goes. A sheet closed
// some other way than its buttons (Escape, the window manager) discards the draft.
template <class Sheet, class Discard>
void followDraft(QPointer<Sheet>& sheet, bool drafting, MainView* view, AppModel& model,
                 Discard discard) {
    if (drafting && !sheet) {
        sheet = new Sheet(model, view);
        QObject::connect(sheet, &QDialog::finished, view, discard);
        // Not window-modal: a blocked window refuses drops, and the sheet asks for videos to
        // be dragged into it. SheetGuard keeps the window's other input for the sheet.
        sheet->show();
    } else if (!drafting && sheet) {
        Sheet* closing = sheet;
        sheet = nullptr;
        closing->disconnect(view);
        closing->close();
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
        if (!object->isWidgetType()) return false;
        if (static_cast<QWidget*>(object)->window() != view_->window()) return false;
        if (QWidget* sheet = sheet_()) {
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

QString withMnemonic(const QString& title) {
    return QStringLiteral("&") + title;
}

QString speedLabel(Speed speed) {
    switch (speed) {
        case Speed::gentle:
            return forThisPlatform(QStringLiteral("Gentle (Mac stays responsive)"));
        case Speed::full:
            break;
    }
    return QStringLiteral("Full speed");
}

QString uploadLimitLabel(int megabytesPerSecond) {
    if (megabytesPerSecond <= 0) return QStringLiteral("No limit");
    return QString::number(megabytesPerSecond) + QStringLiteral(" MB/s");
}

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
    stack->addWidget(makeHeader());
    stack->addWidget(new Divider(this));
    stack->addWidget(makeFolderBar());
    stack->addWidget(new Divider(this));
    banner_ = new LiveBanner(model_, this);
    stack->addWidget(banner_);
    bannerDivider_ = new Divider(this);
    stack->addWidget(bannerDivider_);
    stack->addWidget(makeContent(), 1);
    stack->addWidget(new Divider(this));
    stack->addWidget(makeFooter());

    highlight_ = new DropHighlight(this);
    slices_ = new QTimer(this);
    slices_->setSingleShot(true);
    slices_->setInterval(0);
    connect(slices_, &QTimer::timeout, this, &MainView::buildSlice);
    guard_ = new SheetGuard(this, [this]() -> QWidget* {
        if (xmlSheet_) return xmlSheet_;
        return liveSheet_;
    });

    connect(&model_, &AppModel::teamsChanged, this, [this] {
        showTeams();
        showContent();
    });
    connect(&model_, &AppModel::teamChanged, this, [this] {
        showTeam();
        showEnabled();
        showAllRows();
        showContent();
        showFooter();
    });
    connect(&model_, &AppModel::signedInChanged, this, &MainView::showTeam);
    connect(&model_, &AppModel::busyChanged, this, &MainView::showContent);
    connect(&model_, &AppModel::teamsStateChanged, this, [this] {
        showContent();
        showFooter();
    });
    connect(&model_, &AppModel::folderChanged, this, &MainView::showFolder);
    connect(&model_, &AppModel::gamesChanged, this, [this] {
        showGames();
        showOnline();
        showContent();
        showFooter();
    });
    connect(&model_, &AppModel::gameChanged, this, [this](int index) {
        showGame(index);
        // Tick All and Tick None change every row; the footer follows once, at their end.
        if (!ticking_) {
            showFooter();
            showTickControl();
        }
    });
    connect(&model_, &AppModel::onlineChanged, this, [this] {
        showAllRows();
        showTickControl();
        showOnline();
        showContent();
        showFooter();
    });
    connect(&model_, &AppModel::loadingGamesChanged, this, [this] {
        showEnabled();
        showContent();
    });
    connect(&model_, &AppModel::uploadingChanged, this, [this] {
        showEnabled();
        showAllRows();
        showFooter();
        showTickControl();
        // The control that started the run is hidden now: the keyboard goes on from Stop.
        if (model_.uploading()) stop_->setFocus(Qt::OtherFocusReason);
    });
    connect(&model_, &AppModel::speedChanged, this, &MainView::showFooter);
    connect(&model_, &AppModel::uploadLimitChanged, this, &MainView::showFooter);
    connect(&model_, &AppModel::runProgressChanged, this, &MainView::showFooter);
    // A run that ends while the user looks elsewhere is told on the desktop.
    model_.setWindowActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                model_.setWindowActive(state == Qt::ApplicationActive);
            });
    connect(&model_, &AppModel::messageChanged, this, &MainView::showFooter);
    connect(&model_, &AppModel::liveChanged, this, [this] {
        banner_->showLive();
        bannerDivider_->setVisible(model_.live().has_value());
        showEnabled();
    });
    connect(&model_, &AppModel::xmlDraftChanged, this, &MainView::showSheets);
    connect(&model_, &AppModel::liveDraftChanged, this, &MainView::showSheets);

    showTeams();
    showTeam();
    showFolder();
    showGames();
    showOnline();
    showContent();
    showFooter();
    bannerDivider_->setVisible(model_.live().has_value());
    showEnabled();
    showSheets();
}

MainView::~MainView() {
    guard_->follow(false);
    // The sheets are windows of their own; they go with the view.
    delete xmlSheet_;
    delete liveSheet_;
    for (GameRow* row : doomed_) delete row;
}

QWidget* MainView::gamesList() const {
    return scroll_;
}

const std::vector<GameRow*>& MainView::gameRows() {
    finishRows();
    return gameRows_;
}

bool MainView::buildingRows() const {
    return cursor_ < gameRows_.size() || !doomed_.empty();
}

void MainView::finishRows() {
    while (buildingRows()) buildSlice();
}

QWidget* MainView::makeHeader() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* teamLabel = secondaryLabel(QStringLiteral("&Team"), bar);
    teamPicker_ = new QComboBox(bar);
    teamPicker_->setMaximumWidth(kTeamPickerMax);
    teamPicker_->setMinimumContentsLength(14);
    teamPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    teamPicker_->setModel(new QStandardItemModel(teamPicker_));
    teamPicker_->setAccessibleName(QStringLiteral("Team"));
    teamLabel->setBuddy(teamPicker_);
    connect(teamPicker_, &QComboBox::activated, this, [this](int row) {
        const QVariant index = teamPicker_->itemData(row, kTeamIndexRole);
        const auto& teams = model_.teams();
        if (!index.isValid() || index.toInt() < 0 ||
            static_cast<std::size_t>(index.toInt()) >= teams.size()) {
            return;
        }
        launch(model_.choose(teams[static_cast<std::size_t>(index.toInt())]));
    });
    orgName_ = secondaryLabel(QString(), bar);
    email_ = secondaryLabel(QString(), bar);
    signOut_ = new QPushButton(QStringLiteral("Sign &Out"), bar);
    signOut_->setAutoDefault(false);
    connect(signOut_, &QPushButton::clicked, this, [this] { model_.signOut(); });
    row->addWidget(teamLabel, 0, Qt::AlignVCenter);
    row->addWidget(teamPicker_, 0, Qt::AlignVCenter);
    row->addWidget(orgName_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(email_, 0, Qt::AlignVCenter);
    row->addWidget(signOut_, 0, Qt::AlignVCenter);
    return bar;
}

QWidget* MainView::makeFolderBar() {
    folderBar_ = new QWidget(this);
    auto* row = new QHBoxLayout(folderBar_);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    folderIcon_ = new QLabel(folderBar_);
    style::setSymbol(folderIcon_, style::Symbol::folder, style::Colour::secondary, 16);
    folderText_ = new ElidedLabel(Qt::ElideMiddle, folderBar_);
    folderText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    folderButton_ = new QPushButton(folderBar_);
    folderButton_->setAutoDefault(false);
    connect(folderButton_, &QPushButton::clicked, this, [this] { launch(model_.chooseFolder()); });
    addGames_ = symbolButton(
        style::Symbol::plus, QStringLiteral("&Add Games…"),
        QStringLiteral(
            "Add .SCVideo packages or .sczip files from anywhere (or drag them into the window)"),
        folderBar_);
    connect(addGames_, &QPushButton::clicked, this, [this] { launch(model_.chooseGames()); });
    addXml_ = symbolButton(style::Symbol::docBadgePlus, QStringLiteral("Add &XML and Video…"),
                           QStringLiteral("For Hudl Assist and other Sportscode-style XML: add "
                                          "the XML and its video files, then name each angle"),
                           folderBar_);
    connect(addXml_, &QPushButton::clicked, this, [this] { launch(model_.chooseXMLFiles()); });
    goLive_ = symbolButton(
        style::Symbol::live, QStringLiteral("Go &Live…"),
        QStringLiteral("Coding a game live in Sportscode? Dashboards follow its codes as you go"),
        folderBar_);
    connect(goLive_, &QPushButton::clicked, this, [this] { model_.chooseLive(); });
    auto* dragHint = new QLabel(QStringLiteral("or drag them in"), folderBar_);
    style::setTextColour(dragHint, style::Colour::tertiary);
    refresh_ = new QToolButton(folderBar_);
    style::setSymbol(refresh_, style::Symbol::refresh);
    refresh_->setToolTip(QStringLiteral("Look for games again"));
    refresh_->setAccessibleName(QStringLiteral("Look for games again"));
    refresh_->setFocusPolicy(Qt::StrongFocus);
    connect(refresh_, &QToolButton::clicked, this, [this] { launch(model_.refresh({})); });

    row->addWidget(folderIcon_, 0, Qt::AlignVCenter);
    row->addWidget(folderText_, 1, Qt::AlignVCenter);
    row->addWidget(folderButton_, 0, Qt::AlignVCenter);
    row->addStretch(0);
    row->addWidget(addGames_, 0, Qt::AlignVCenter);
    row->addWidget(addXml_, 0, Qt::AlignVCenter);
    row->addWidget(goLive_, 0, Qt::AlignVCenter);
    row->addWidget(dragHint, 0, Qt::AlignVCenter);
    row->addWidget(refresh_, 0, Qt::AlignVCenter);
    return folderBar_;
}

QWidget* MainView::makeContent() {
    content_ = new QStackedWidget(this);

    scroll_ = new QScrollArea(content_);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The rows' controls take the focus (and Tab scrolls to them); the area is no stop itself.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    // Rows of six angles or more are wider than the window at its smallest; they scroll then.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(6);
    localHeader_ = sectionHeader(page);
    localHeader_->setText(QStringLiteral("On this ") + thisMachine());
    // Tick None / Tick All New: a season's folder lists every new game ticked, and one click
    // clears them all (or ticks them again).
    tickControl_ = new QPushButton(page);
    tickControl_->setFlat(true);
    tickControl_->setAutoDefault(false);
    style::setFont(tickControl_, style::Type::caption);
    connect(tickControl_, &QPushButton::clicked, this, [this] {
        ticking_ = true;
        if (model_.anyTicked()) {
            model_.tickNone();
        } else {
            model_.tickAllNew();
        }
        ticking_ = false;
        showFooter();
        showTickControl();
    });
    localBar_ = new QWidget(page);
    auto* localRow = new QHBoxLayout(localBar_);
    localRow->setContentsMargins(0, 0, 0, 0);
    localRow->addWidget(localHeader_, 0, Qt::AlignBottom);
    localRow->addStretch(1);
    localRow->addWidget(tickControl_, 0, Qt::AlignVCenter);
    localSection_ = new InsetSection(page);
    localSection_->setAccessibleName(QStringLiteral("Games on this ") + thisMachine());
    column->addWidget(localBar_);
    column->addWidget(localSection_);
    column->addSpacing(14);
    onlineHeader_ = sectionHeader(page);
    onlineSection_ = new InsetSection(page);
    onlineSection_->setAccessibleName(QStringLiteral("Online, not in this folder"));
    onlineFooter_ = new QLabel(
        QStringLiteral(
            "To change one of these, add its Sportscode package from the folder it's in."),
        page);
    onlineFooter_->setWordWrap(true);
    onlineFooter_->setContentsMargins(12, 0, 12, 0);
    style::setFont(onlineFooter_, style::Type::caption);
    style::setTextColour(onlineFooter_, style::Colour::secondary);
    column->addWidget(onlineHeader_);
    column->addWidget(onlineSection_);
    column->addWidget(onlineFooter_);
    column->addStretch(1);
    scroll_->setWidget(page);
    content_->addWidget(scroll_);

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
    connect(tryAgain_, &QPushButton::clicked, this, [this] { launch(model_.loadTeams()); });
    messageColumn->addStretch(1);
    messageColumn->addWidget(contentMessage_);
    messageColumn->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    messageColumn->addStretch(1);
    content_->addWidget(messagePage_);
    return content_;
}

QWidget* MainView::makeFooter() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(14);

    auto* speedBox = new QWidget(bar);
    speed_ = titledPicker(QStringLiteral("Co&mpressing"), QStringLiteral("Compressing"),
                          forThisPlatform(QStringLiteral(
                              "Gentle compresses at low priority, so other work on the Mac "
                              "isn't slowed down. Full speed finishes sooner.")),
                          1, speedBox);
    for (Speed s : {Speed::gentle, Speed::full}) {
        speed_->addItem(speedLabel(s), static_cast<int>(s));
    }
    speedBox_ = speedBox;
    fitSpeedPicker();
    connect(speed_, &QComboBox::activated, this, [this](int index) {
        model_.setSpeed(static_cast<Speed>(speed_->itemData(index).toInt()));
    });
    row->addWidget(speedBox, 0, Qt::AlignVCenter);

    // Its neighbour: how much of a shared line the uploads may take.
    auto* limitBox = new QWidget(bar);
    limit_ = titledPicker(
        QStringLiteral("Upload s&peed"), QStringLiteral("Upload speed"),
        QStringLiteral("The most the uploads may send each second, so others sharing the line "
                       "can still use it. Changes the upload under way at once."),
        0, limitBox);
    for (int limit : kUploadLimits) limit_->addItem(uploadLimitLabel(limit), limit);
    connect(limit_, &QComboBox::activated, this,
            [this](int index) { model_.setUploadLimit(limit_->itemData(index).toInt()); });
    row->addWidget(limitBox, 0, Qt::AlignVCenter);

    // With the time left it is the footer's longest text: on a narrow window it takes a
    // second line rather than pushing Stop off the edge.
    runProgress_ = new LinesLabel(2, Qt::AlignLeft, bar);
    runProgress_->setAccessibleName(QStringLiteral("Upload progress"));
    row->addWidget(runProgress_, 0, Qt::AlignVCenter);

    message_ = new LinesLabel(2, Qt::AlignLeft, bar);
    style::setTextColour(message_, style::Colour::secondary);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(message_, 1, Qt::AlignVCenter);
    // The flexible space: it takes the width when there is no message, so the button keeps
    // its own size at the trailing edge.
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    stop_ = new QPushButton(QStringLiteral("&Stop"), bar);
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, [this] { model_.stop(); });
    upload_ = new QPushButton(bar);
    upload_->setDefault(true);
    connect(upload_, &QPushButton::clicked, this, [this] { model_.upload(); });
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    row->addWidget(upload_, 0, Qt::AlignVCenter);

    // The upload button is the window's default button. Stop takes no key: an Escape meant
    // for a pop-up must not stop an upload.
    returnKeys_ = onReturnOrEnter(this, [this] {
        if (upload_->isVisible() && upload_->isEnabled()) upload_->click();
    });
    return bar;
}

void MainView::showTeams() {
    auto* items = static_cast<QStandardItemModel*>(teamPicker_->model());
    items->clear();
    const auto& teams = model_.teams();
    for (const TeamMenuSection& section : model_.teamMenu()) {
        auto* header = new QStandardItem(qText(section.orgName));
        header->setFlags(Qt::NoItemFlags);
        header->setData(style::font(style::Type::caption, style::Weight::semibold), Qt::FontRole);
        header->setData(style::colour(style::Colour::secondary, palette()), Qt::ForegroundRole);
        header->setAccessibleText(qText(section.orgName));
        items->appendRow(header);
        for (int index : section.teams) {
            const Team& team = teams[static_cast<std::size_t>(index)];
            auto* entry = new QStandardItem(qText(team.name));
            entry->setData(index, kTeamIndexRole);
            items->appendRow(entry);
        }
    }
    showTeam();
}

void MainView::showTeam() {
    const auto& team = model_.team();
    int current = -1;
    if (team) {
        const auto& teams = model_.teams();
        for (int row = 0; row < teamPicker_->count(); ++row) {
            const QVariant index = teamPicker_->itemData(row, kTeamIndexRole);
            if (index.isValid() && teams[static_cast<std::size_t>(index.toInt())] == *team) {
                current = row;
                break;
            }
        }
    }
    teamPicker_->setCurrentIndex(current);
    orgName_->setVisible(team.has_value());
    orgName_->setText(team ? qText(team->orgName) : QString());
    email_->setText(model_.accountEmail().value_or(QString()));
}

void MainView::showFolder() {
    const auto& folder = model_.folder();
    if (folder) {
        folderText_->setText(model_.folderText());
        folderText_->setToolTip(model_.folderText());
        style::setTextColour(folderText_, style::Colour::primary);
        folderButton_->setText(QStringLiteral("C&hange…"));
    } else {
        folderText_->setText(QStringLiteral("No games folder chosen for this team"));
        folderText_->setToolTip(QString());
        style::setTextColour(folderText_, style::Colour::secondary);
        folderButton_->setText(QStringLiteral("&Choose Folder…"));
    }
}

void MainView::showEnabled() {
    const bool uploading = model_.uploading();
    // Live mode and a run belong to the team they started for.
    teamPicker_->setEnabled(!uploading && !model_.live());
    signOut_->setEnabled(!uploading);
    folderBar_->setEnabled(model_.team().has_value() && !uploading);
    goLive_->setEnabled(!model_.live().has_value());
    refresh_->setEnabled(!uploading && !model_.loadingGames());
}

void MainView::showGames() {
    const auto& games = model_.games();
    // Rows of entries still listed are kept (with their focus and scroll place); the rest go,
    // hidden now and deleted a slice at a time.
    std::multimap<std::string, GameRow*> spare;
    for (GameRow* row : gameRows_) {
        if (row) spare.emplace(row->id(), row);
    }
    std::vector<GameRow*> rows(games.size(), nullptr);
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (auto it = spare.find(games[i].id()); it != spare.end()) {
            rows[i] = it->second;
            spare.erase(it);
        }
    }
    auto* layout = localSection_->rows();
    for (auto& [id, row] : spare) {
        layout->removeWidget(row);
        row->hide();
        doomed_.push_back(row);
    }
    // The kept rows in their new order; new ones are put between them as they are made.
    std::vector<QWidget*> kept, shown;
    for (GameRow* row : rows) {
        if (row) kept.push_back(row);
    }
    for (int i = 0; i < layout->count(); ++i) shown.push_back(layout->itemAt(i)->widget());
    if (kept != shown) {
        for (QWidget* row : kept) layout->removeWidget(row);
        for (QWidget* row : kept) layout->addWidget(row);
    }
    gameRows_ = std::move(rows);
    angleWidth_ = angleColumnWidth(model_.mostAngles(), font());
    cursor_ = 0;
    localBar_->setVisible(!games.empty());
    localSection_->setVisible(!games.empty());
    showTickControl();
    buildSlice();
}

GameRow* MainView::makeRow() {
    auto* row = new GameRow(localSection_);
    connect(row, &GameRow::selectedEdited, this,
            [this](const std::string& id, bool on) { model_.setSelected(id, on); });
    connect(row, &GameRow::dateEdited, this,
            [this](const std::string& id, const QString& date) { model_.setDate(id, date); });
    connect(row, &GameRow::kindEdited, this,
            [this](const std::string& id, GameKind kind) { model_.setKind(id, kind); });
    connect(row, &GameRow::angleEdited, this, [this](const std::string& id, int number, bool on) {
        model_.setAngle(id, number, on);
    });
    return row;
}

void MainView::buildSlice() {
    QElapsedTimer clock;
    clock.start();
    const auto& games = model_.games();
    auto* layout = localSection_->rows();
    const std::size_t count = std::min(games.size(), gameRows_.size());
    bool first = true;
    // At least one row a slice, so that the list always comes.
    while (cursor_ < count && (first || clock.nsecsElapsed() < kSliceNanoseconds)) {
        first = false;
        const std::size_t i = cursor_++;
        GameRow*& row = gameRows_[i];
        if (!row) {
            row = makeRow();
            int position = 0;
            for (std::size_t k = 0; k < i; ++k) position += gameRows_[k] ? 1 : 0;
            layout->insertWidget(position, row);
        }
        row->setAngleColumnWidth(angleWidth_);
        row->showGame(games[i], model_.rowState(games[i]));
        row->setVisible(true);
        // Tab goes row by row, after the folder bar and the list's Tick control, and on to the
        // footer after the last row.
        QWidget* before = tickControl_;
        if (i > 0 && gameRows_[i - 1]) before = gameRows_[i - 1]->focusChain().back();
        for (QWidget* control : row->focusChain()) {
            QWidget::setTabOrder(before, control);
            before = control;
        }
    }
    if (cursor_ >= gameRows_.size()) {
        while (!doomed_.empty() && clock.nsecsElapsed() < kSliceNanoseconds) {
            delete doomed_.back();
            doomed_.pop_back();
        }
    }
    localSection_->update();
    if (buildingRows()) {
        slices_->start();
    } else {
        emit rowsBuilt();
    }
}

void MainView::showGame(int index) {
    const auto& games = model_.games();
    if (index < 0 || static_cast<std::size_t>(index) >= games.size() ||
        static_cast<std::size_t>(index) >= gameRows_.size()) {
        return;
    }
    // A row not made yet shows the entry as it is when its slice comes.
    GameRow* row = gameRows_[static_cast<std::size_t>(index)];
    if (!row) return;
    const GameItem& item = games[static_cast<std::size_t>(index)];
    row->showGame(item, model_.rowState(item));
}

void MainView::showAllRows() {
    const auto& games = model_.games();
    for (std::size_t i = 0; i < games.size() && i < gameRows_.size(); ++i) {
        if (gameRows_[i]) gameRows_[i]->showGame(games[i], model_.rowState(games[i]));
    }
}

void MainView::showTickControl() {
    const bool any = model_.anyTicked();
    const QString text = any ? QStringLiteral("Tick &None") : QStringLiteral("Tick All &New");
    if (tickControl_->text() != text) tickControl_->setText(text);
    bool fresh = false;
    if (!any) {
        for (const GameItem& item : model_.games()) {
            if (item.package && model_.status(item).state == GameStatus::Case::newGame) {
                fresh = true;
                break;
            }
        }
    }
    tickControl_->setEnabled(!model_.uploading() && (any || fresh));
}

void MainView::showOnline() {
    const std::vector<OnlineGame> games = model_.onlineOnly();
    auto* layout = onlineSection_->rows();
    while (onlineRows_.size() > games.size()) {
        delete onlineRows_.back();
        onlineRows_.pop_back();
    }
    while (onlineRows_.size() < games.size()) {
        auto* row = new OnlineRow(onlineSection_);
        layout->addWidget(row);
        onlineRows_.push_back(row);
    }
    for (std::size_t i = 0; i < games.size(); ++i) onlineRows_[i]->showGame(games[i]);
    const bool any = !games.empty();
    onlineHeader_->setText(QStringLiteral("Online, not in this folder (%1)").arg(games.size()));
    onlineHeader_->setVisible(any);
    onlineSection_->setVisible(any);
    onlineFooter_->setVisible(any);
}

void MainView::showContent() {
    const auto message = model_.contentMessage();
    if (message) {
        contentMessage_->setText(*message);
        tryAgain_->setVisible(!model_.team() && model_.teamsFailure() && !model_.loadingTeams());
        content_->setCurrentWidget(messagePage_);
    } else {
        content_->setCurrentWidget(scroll_);
    }
}

void MainView::showFooter() {
    const bool uploading = model_.uploading();
    const int index = speed_->findData(static_cast<int>(model_.speed()));
    if (speed_->currentIndex() != index) speed_->setCurrentIndex(index);
    const int limit = limit_->findData(model_.uploadLimit());
    if (limit_->currentIndex() != limit) limit_->setCurrentIndex(limit);
    const QString progress = model_.runProgressText();
    runProgress_->setVisible(!progress.isEmpty());
    runProgress_->setText(progress);
    const auto& message = model_.message();
    // A failed team list stands in the content area with its Try Again; it isn't said twice.
    const bool inContent = message && model_.contentMessage() == message;
    message_->setVisible(message.has_value() && !inContent);
    message_->setText(message.value_or(QString()));
    stop_->setVisible(uploading);
    upload_->setVisible(!uploading);
    upload_->setText(withMnemonic(model_.uploadButtonTitle()));
    upload_->setEnabled(model_.readyCount() > 0);
}

void MainView::showSheets() {
    followDraft(xmlSheet_, model_.xmlDraft().has_value(), this, model_, [this] {
        if (model_.xmlDraft()) model_.setXmlDraft(std::nullopt);
    });
    followDraft(liveSheet_, model_.liveDraft().has_value(), this, model_, [this] {
        if (model_.liveDraft()) model_.setLiveDraft(std::nullopt);
    });
    const bool sheet = xmlSheet_ || liveSheet_;
    guard_->follow(sheet);
    // Return belongs to the open sheet; the window's own would make the key ambiguous.
    for (QShortcut* key : returnKeys_) key->setEnabled(!sheet);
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
    highlight_->setDropping(false);
    if (!carriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    launch(model_.add(droppedFiles(event->mimeData())));
}

void MainView::resizeEvent(QResizeEvent* event) {
    highlight_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void MainView::fitSpeedPicker() {
    // At most 330 points, unless the words need more at this font to show whole.
    speedBox_->setMaximumWidth(
        std::max(style::scaled(kSpeedPickerMax), speedBox_->sizeHint().width()));
}

void MainView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitSpeedPicker();
    QWidget::changeEvent(event);
}

void MainView::showEvent(QShowEvent* event) {
    fitSpeedPicker();
    // The account's address is the client's, which has no change signal of its own.
    email_->setText(model_.accountEmail().value_or(QString()));
    QWidget::showEvent(event);
}

}  // namespace ferry::ui
