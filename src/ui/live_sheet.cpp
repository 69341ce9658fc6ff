/*
 * Builds the sheet that confirms a live session and turns its two buttons into calls on the model.
 * Neither button handler closes the sheet: Cancel clears the model's live draft, and MainView
 * closes the sheet once that draft is gone. The title and the team's names are read while
 * constructing, so an open sheet does not follow later changes to them, whereas the draft and the
 * game kind are read at the click.
 */
#include "ui/live_sheet.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {
constexpr int kSheetWidth = 460;
constexpr int kMargin = 24;
}  // namespace

LiveSheet::LiveSheet(AppModel& model, QWidget* parent) : Sheet(parent), model_(model) {
    setWindowTitle(QStringLiteral("Go Live"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(14);
    stack->setSizeConstraint(QLayout::SetFixedSize);
    // The labels get the width left between the margins, 460 - 2 * 24 = 412, so their wrapping
    // settles the height the fixed-size layout takes.
    const int inner = kSheetWidth - 2 * kMargin;

    const auto& draft = model_.liveDraft();
    title_ = new QLabel(this);
    title_->setText(QStringLiteral("Go live with ") +
                    (draft ? qText(Package::titleOf(*draft)) : QString()));
    title_->setWordWrap(true);
    title_->setFixedWidth(inner);
    style::setFont(title_, style::Type::title3, style::Weight::bold);
    stack->addWidget(title_);

    const auto& team = model_.account().team();
    text_ = new LinesLabel(0, Qt::AlignLeft, this);
    text_->setText(QStringLiteral("Dashboards for ") +
                   (team ? qText(team->name) : QStringLiteral("this team")) +
                   QStringLiteral(" will show this game's codes as you code them in Sportscode, "
                                  "marked LIVE."));
    text_->setFixedWidth(inner);
    style::setTextColour(text_, style::Colour::secondary);
    stack->addWidget(text_);

    auto* choice = new QHBoxLayout;
    choice->setSpacing(10);
    auto* label = new QLabel(QStringLiteral("Game"), this);
    choice->addWidget(label, 0, Qt::AlignTop);
    auto* radios = new QVBoxLayout;
    radios->setSpacing(6);
    own_ = new QRadioButton(QStringLiteral("Our game (") +
                                (team ? qText(team->teamName) : QStringLiteral("us")) +
                                QStringLiteral(" plays)"),
                            this);
    scouting_ = new QRadioButton(QStringLiteral("Scouting (two other teams)"), this);
    // The group is exclusive and starts with a choice checked, so one radio stays checked and
    // kind() need only ask about scouting_.
    auto* group = new QButtonGroup(this);
    group->addButton(own_);
    group->addButton(scouting_);
    own_->setChecked(true);
    label->setBuddy(own_);
    radios->addWidget(own_);
    radios->addWidget(scouting_);
    choice->addLayout(radios);
    choice->addStretch(1);
    stack->addLayout(choice);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.setLiveDraft(std::nullopt); });
    goLive_ = new QPushButton(QStringLiteral("Go Live"), this);
    connect(goLive_, &QPushButton::clicked, this, [this] {
        // The draft is looked up again because it may have gone since the sheet was built; without
        // one the click starts nothing.
        if (const auto& url = model_.liveDraft()) launch(model_.startLive(*url, kind()));
    });
    addButtons(stack, cancel_, goLive_);
}

GameKind LiveSheet::kind() const {
    return scouting_->isChecked() ? GameKind::scouting : GameKind::own;
}

void LiveSheet::takeFiles(std::vector<std::filesystem::path> files) {
    launch(model_.add(std::move(files)));
}

}  // namespace ferry::ui
