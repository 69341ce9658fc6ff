/*
 * Lays out a row for an online game and fills it from an OnlineGame. The constructor sets what is
 * the same for each game, the cloud icon and the online badge; showGame sets the slug and texts,
 * and can be called again to reuse the row for another game.
 */
#include "ui/online_row.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "model/qt_text.hpp"
#include "model/values.hpp"
#include "ui/status_badge.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

// A game without a date, with teams A and B, kind "scouting" and one angle reads "A v B  ·  Scout
// game  ·  1 angle". No angles gives "0 angles", so the last two parts are present even when date
// and teams are missing.
QString onlineDetails(const OnlineGame& game) {
    const std::size_t angles = game.angleFolders.size();
    const QStringList parts{
        game.date ? qText(*game.date) : QString(),
        qText(matchTeams(game.teams)),
        game.kind == "scouting" ? QStringLiteral("Scout game") : QStringLiteral("Team game"),
        angles == 1 ? QStringLiteral("1 angle") : QStringLiteral("%1 angles").arg(angles),
    };
    QStringList shown;
    for (const QString& part : parts) {
        if (!part.isEmpty()) shown << part;
    }
    return shown.join(QStringLiteral("  ·  "));
}

OnlineRow::OnlineRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(14);
    row->setContentsMargins(12, 4, 12, 4);

    icon_ = new QLabel(this);
    icon_->setFixedWidth(20);
    icon_->setAlignment(Qt::AlignCenter);
    style::setSymbol(icon_, style::Symbol::checkmarkCloud, style::Colour::secondary, 18);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* text = new QWidget(this);
    auto* lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    title_ = new ElidedLabel(Qt::ElideRight, text);
    style::setFont(title_, style::Type::headline);
    details_ = new ElidedLabel(Qt::ElideRight, text);
    style::setFont(details_, style::Type::caption);
    style::setTextColour(details_, style::Colour::secondary);
    lines->addWidget(title_);
    lines->addWidget(details_);
    // The stretch gives the text the spare width, so the badge stays at the trailing edge and long
    // titles are elided.
    row->addWidget(text, 1, Qt::AlignVCenter);

    badge_ = new StatusBadge(this);
    badge_->setStatus(GameStatus{GameStatus::Case::online, {}});
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void OnlineRow::showGame(const OnlineGame& game) {
    slug_ = game.slug;
    const QString title = qText(game.title);
    title_->setText(title);
    // The tooltip keeps the whole title readable when the label shortens it.
    title_->setToolTip(title);
    details_->setText(onlineDetails(game));
}

}  // namespace ferry::ui
