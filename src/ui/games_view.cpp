#include "ui/games_view.hpp"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/game_row.hpp"
#include "ui/online_row.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

// How long one slice of building rows may hold the main thread: the list of a whole season
// is made a slice at a time between frames, so the window keeps drawing and answering.
constexpr qint64 kSliceNanoseconds = 4'000'000;

// A section header of the games list, in the small semibold secondary style of inset lists.
QLabel* sectionHeader(QWidget* parent) {
    auto* label = new QLabel(parent);
    style::setFont(label, style::Type::caption, style::Weight::semibold);
    style::setTextColour(label, style::Colour::secondary);
    label->setContentsMargins(12, 0, 12, 0);
    return label;
}

}  // namespace

GamesView::GamesView(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setFrameShape(QFrame::NoFrame);
    // The rows' controls take the focus (and Tab scrolls to them); the area is no stop itself.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    // Rows of six angles or more are wider than the window at its smallest; they scroll then.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(this);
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
        GameList& list = model_.list();
        if (list.anyTicked()) {
            list.tickNone();
        } else {
            list.tickAllNew();
        }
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
    setWidget(page);

    slices_ = new QTimer(this);
    slices_->setSingleShot(true);
    slices_->setInterval(0);
    connect(slices_, &QTimer::timeout, this, &GamesView::buildSlice);

    // Driven by the list alone: a reset rebuilds (reusing rows by id), a removal drops its
    // row, and a change repaints the rows it names.
    const GameList& list = model_.list();
    connect(&list, &GameList::modelReset, this, [this] {
        showGames();
        showOnline();
    });
    connect(&list, &GameList::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(&list, &GameList::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last, const QList<int>&) {
                showRows(first.row(), last.row());
            });
    connect(&list, &GameList::onlineChanged, this, &GamesView::showOnline);
    connect(&list, &GameList::ticksChanged, this, &GamesView::showTickControl);
    showGames();
    showOnline();
}

GamesView::~GamesView() {
    for (GameRow* row : doomed_) delete row;
}

const std::vector<GameRow*>& GamesView::gameRows() {
    finishRows();
    return gameRows_;
}

bool GamesView::buildingRows() const {
    return cursor_ < gameRows_.size() || !doomed_.empty();
}

void GamesView::finishRows() {
    while (buildingRows()) buildSlice();
}

void GamesView::showGames() {
    const auto& games = model_.list().games();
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
    angleWidth_ = angleColumnWidth(model_.list().mostAngles(), font());
    cursor_ = 0;
    localBar_->setVisible(!games.empty());
    localSection_->setVisible(!games.empty());
    showTickControl();
    buildSlice();
}

GameRow* GamesView::makeRow() {
    auto* row = new GameRow(localSection_);
    connect(row, &GameRow::selectedEdited, this,
            [this](const std::string& id, bool on) { model_.list().setSelected(id, on); });
    connect(row, &GameRow::dateEdited, this, [this](const std::string& id, const QString& date) {
        model_.list().setDate(id, stdText(date));
    });
    connect(row, &GameRow::kindEdited, this,
            [this](const std::string& id, GameKind kind) { model_.list().setKind(id, kind); });
    connect(row, &GameRow::angleEdited, this, [this](const std::string& id, int number, bool on) {
        model_.list().setAngle(id, number, on);
    });
    connect(row, &GameRow::tryNowAsked, this, [this] { model_.tryNow(); });
    connect(row, &GameRow::endLiveAsked, this, [this] { model_.endLive(); });
    connect(row, &GameRow::stopLiveAsked, this, [this] { launch(model_.stopLiveLeft()); });
    return row;
}

void GamesView::buildSlice() {
    QElapsedTimer clock;
    clock.start();
    const auto& games = model_.list().games();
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
        row->show(model_.list().rowView(games[i]));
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

void GamesView::showRows(int first, int last) {
    const auto& games = model_.list().games();
    for (int index = std::max(first, 0); index <= last; ++index) {
        const auto i = static_cast<std::size_t>(index);
        if (i >= games.size() || i >= gameRows_.size()) return;
        // A row not made yet shows the entry as it is when its slice comes.
        if (GameRow* row = gameRows_[i]) row->show(model_.list().rowView(games[i]));
    }
}

void GamesView::removeRows(int first, int last) {
    if (first < 0 || last < first || static_cast<std::size_t>(last) >= gameRows_.size()) return;
    auto* layout = localSection_->rows();
    for (int index = first; index <= last; ++index) {
        if (GameRow* row = gameRows_[static_cast<std::size_t>(index)]) {
            layout->removeWidget(row);
            row->hide();
            doomed_.push_back(row);
        }
    }
    gameRows_.erase(gameRows_.begin() + first, gameRows_.begin() + last + 1);
    // The slices go on from the same entry, which has moved up.
    const auto gone = static_cast<std::size_t>(last - first + 1);
    const auto from = static_cast<std::size_t>(first);
    if (cursor_ > from) cursor_ = std::max(from, cursor_ - gone);
    const bool any = !model_.list().games().empty();
    localBar_->setVisible(any);
    localSection_->setVisible(any);
    showOnline();
    buildSlice();
}

void GamesView::showTickControl() {
    const GameList& list = model_.list();
    const bool any = list.anyTicked();
    const QString text = any ? QStringLiteral("Tick &None") : QStringLiteral("Tick All &New");
    if (tickControl_->text() != text) tickControl_->setText(text);
    tickControl_->setEnabled(!list.running() && (any || list.anyNewUnticked()));
}

void GamesView::showOnline() {
    const std::vector<OnlineGame> games = model_.list().onlineOnly();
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

}  // namespace ferry::ui
