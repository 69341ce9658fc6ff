/*
 * Builds a row in which the user picks a team and signs out, and keeps it in step with the account
 * and the upload state. State flows one way: the model's signals call the show methods, which read
 * the model afresh and write the widgets. A user's pick goes the other way, to the model, and the
 * row keeps no copy of the team list. Picker rows and the account's team list are tied by an index
 * stored in each team's row, since headings make row numbers differ from list positions.
 */
#include "ui/team_header.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/style.hpp"

namespace ferry::ui {

namespace {

constexpr int kTeamPickerMax = 320;
// Holds a team's position in the account's team list; heading rows leave it unset, which is how
// they are told apart.
constexpr int kTeamIndexRole = Qt::UserRole + 1;

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    style::setTextColour(label, style::Colour::secondary);
    return label;
}

}  // namespace

TeamHeader::TeamHeader(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* teamLabel = secondaryLabel(QStringLiteral("&Team"), this);
    teamPicker_ = new QComboBox(this);
    teamPicker_->setMaximumWidth(kTeamPickerMax);
    teamPicker_->setMinimumContentsLength(14);
    teamPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    teamPicker_->setModel(new QStandardItemModel(teamPicker_));
    teamPicker_->setAccessibleName(QStringLiteral("Team"));
    teamLabel->setBuddy(teamPicker_);
    // `activated` fires only for the user's own choice, so the setCurrentIndex in showTeam doesn't
    // choose the team again.
    connect(teamPicker_, &QComboBox::activated, this, [this](int row) {
        const QVariant index = teamPicker_->itemData(row, kTeamIndexRole);
        const auto& teams = model_.account().teams();
        if (!index.isValid() || index.toInt() < 0 ||
            static_cast<std::size_t>(index.toInt()) >= teams.size()) {
            return;
        }
        // The stored index is used, not the row: with sections holding teams {0, 2} and {1}, the
        // rows are heading, 0, 2, heading, 1, so row 4 means team 1.
        launch(model_.choose(teams[static_cast<std::size_t>(index.toInt())]));
    });
    orgName_ = secondaryLabel(QString(), this);
    email_ = secondaryLabel(QString(), this);
    signOut_ = new QPushButton(QStringLiteral("Sign &Out"), this);
    signOut_->setAutoDefault(false);
    connect(signOut_, &QPushButton::clicked, this, [this] { model_.account().signOut(); });
    row->addWidget(teamLabel, 0, Qt::AlignVCenter);
    row->addWidget(teamPicker_, 0, Qt::AlignVCenter);
    row->addWidget(orgName_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(email_, 0, Qt::AlignVCenter);
    row->addWidget(signOut_, 0, Qt::AlignVCenter);

    const Account& account = model_.account();
    connect(&account, &Account::teamsChanged, this, &TeamHeader::showTeams);
    connect(&account, &Account::teamChanged, this, &TeamHeader::showTeam);
    connect(&account, &Account::signedInChanged, this, &TeamHeader::showTeam);
    connect(&model_, &AppModel::uploadingChanged, this, &TeamHeader::showEnabled);
    connect(&model_, &AppModel::liveChanged, this, &TeamHeader::showEnabled);
    // The connections report only later changes, so the present state is shown once here;
    // showTeams ends by calling showTeam.
    showTeams();
    showEnabled();
}

// Rebuilds every row from the menu's sections. The cast relies on the constructor having given the
// picker a QStandardItemModel.
void TeamHeader::showTeams() {
    auto* items = static_cast<QStandardItemModel*>(teamPicker_->model());
    items->clear();
    const Account& account = model_.account();
    const auto& teams = account.teams();
    for (const TeamMenuSection& section : account.teamMenu()) {
        auto* header = new QStandardItem(qText(section.orgName));
        // Without flags the heading can be neither selected nor picked.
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
    // Clearing the items lost the current row, so the team's row has to be found again.
    showTeam();
}

// Finds the chosen team by value, as its row may have moved. With no team or no match the index
// stays -1, which leaves the picker without a selection.
void TeamHeader::showTeam() {
    const Account& account = model_.account();
    const auto& team = account.team();
    int current = -1;
    if (team) {
        const auto& teams = account.teams();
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
    email_->setText(account.accountEmail().value_or(QString()));
}

// A live session locks only the picker, while an upload locks signing out as well.
void TeamHeader::showEnabled() {
    const bool uploading = model_.uploading();
    teamPicker_->setEnabled(!uploading && !model_.live());
    signOut_->setEnabled(!uploading);
}

void TeamHeader::showEvent(QShowEvent* event) {
    // The account's address is the client's, which has no change signal of its own.
    email_->setText(model_.account().accountEmail().value_or(QString()));
    QWidget::showEvent(event);
}

}  // namespace ferry::ui
