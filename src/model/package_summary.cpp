#include "model/package_summary.hpp"

#include "analysis/players.hpp"
#include "platform/errors.hpp"

namespace ferry {

PackageSummary PackageSummary::of(const Package& package) {
    PackageSummary summary;
    summary.url = package.url;
    summary.title = package.title;
    summary.id = package.id;
    summary.source = package.source;
    summary.timelineName = package.timelineName;
    summary.streams = package.streams;
    summary.date = package.date;
    summary.dateGuessed = package.dateGuessed;
    summary.teams = package.teams;
    summary.signature = package.signature;
    summary.rowCount = package.rows.size();
    summary.playerRows = hasPlayerRows(package);
    return summary;
}

std::string PackageSummary::sourceLabel() const {
    return ferry::sourceLabel(source);
}

Package PackageSummary::named() const {
    Package package;
    package.url = url;
    package.title = title;
    package.id = id;
    package.source = source;
    package.timelineName = timelineName;
    package.streams = streams;
    package.date = date;
    package.dateGuessed = dateGuessed;
    package.teams = teams;
    package.signature = signature;
    return package;
}

Package readAgain(const Package& listed) {
    Package package = Package::load(listed.url);
    if (package.signature != listed.signature) {
        throw ImportError("The timeline of " + listed.title +
                          " changed since the list was read. Refresh the list to see what "
                          "changed.");
    }
    return package;
}

std::vector<LoadedSummary> loadSummaries(const std::vector<std::filesystem::path>& locations,
                                         std::stop_token stop, unsigned workers) {
    std::vector<std::optional<PackageSummary>> summaries(locations.size());
    std::vector<LoadedPackage> loaded =
        loadPackages(locations, std::move(stop), workers, [&](std::size_t index, Package package) {
            summaries[index] = PackageSummary::of(package);
        });
    std::vector<LoadedSummary> results;
    results.reserve(loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        results.push_back(
            {std::move(loaded[i].location), std::move(summaries[i]), std::move(loaded[i].error)});
    }
    return results;
}

}  // namespace ferry
