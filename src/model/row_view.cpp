/*
 * Condenses one game, its online match, the team and the run's state into the plain value a row
 * draws. Steps run in order, since a session left live replaces the computed status and then
 * decides the problem text.
 */
#include "model/row_view.hpp"

namespace ferry {

RowView rowView(const GameItem& item, const std::map<std::string, OnlineGame>& online,
                const std::optional<Team>& team, bool uploading, const RowContext& context) {
    RowView view;
    view.id = item.id();
    view.title = item.title();
    view.loadError = item.loadError;
    if (item.package) {
        const PackageSummary& package = *item.package;
        view.loaded = true;
        view.date = item.date;
        view.dateGuessed = package.dateGuessed;
        view.teams = item.teamsText();
        view.source = package.sourceLabel();
        for (const Stream& stream : package.streams) {
            view.angles.push_back(
                {stream.number, stream.name, item.angles.count(stream.number) > 0});
        }
    }
    view.kind = item.kind;
    if (team) view.ourTeam = team->teamName;
    view.selected = item.selected;
    view.run = item.run;
    view.status = gameStatus(item, online, team, context.check);
    // Comes after gameStatus(), whose result it replaces; a game without a package keeps the
    // computed status.
    if (context.stillLive && item.package) {
        view.status = {GameStatus::Case::stillLive, {}};
        view.stillLive = true;
    }
    // Waiting alone is not enough: a queued or ended run offers no Try Now.
    view.canTryNow = context.waiting && item.run.is(RunState::Case::working);
    // An unticked game, or one in a run, gets no problem text.
    if (item.selected && item.run.is(RunState::Case::idle)) {
        view.problem = view.stillLive ? std::optional<std::string>(kStillLiveProblem)
                                      : uploadProblem(item, team, context.sameName);
    }
    view.canTick = item.package.has_value() && !uploading;
    view.canEdit = !uploading;
    return view;
}

}  // namespace ferry
