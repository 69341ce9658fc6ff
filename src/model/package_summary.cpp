/*
 * Reduces loaded packages to what a games list needs, and checks before a run that a listed game
 * is still the same. loadSummaries() turns each package into a summary as it is loaded, and
 * PackageSummary::of() stamps the video files at that moment. readAgain() later loads the game in
 * full, compares signature, streams and fresh stamps with the summary, and returns the package
 * only when the chosen angles agree.
 */
#include "model/package_summary.hpp"

#include <algorithm>
#include <variant>

#include "analysis/players.hpp"
#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

FileStamp FileStamp::of(const fs::path& file) {
    FileStamp stamp;
    stamp.file = file;
    // The error_code overloads report a failure here instead of throwing, so a missing file leaves
    // size and modified absent. Two stamps of the same unreadable path are therefore equal.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error) stamp.size = size;
    const fs::file_time_type modified = fs::last_write_time(file, error);
    if (!error) stamp.modified = modified;
    return stamp;
}

std::vector<FileStamp> streamFiles(const Stream& stream, const fs::path& url,
                                   PackageSource source) {
    std::vector<FileStamp> files;
    if (source == PackageSource::folder) {
        files.push_back(FileStamp::of(url / "Video" / stream.folder / "stream.json"));
    }
    for (const Segment& segment : stream.segments) {
        const fs::path* file = std::get_if<fs::path>(&segment.source);
        const fs::path& where = file ? *file : std::get<ZipMember>(segment.source).zip;
        // An archive's members share its one file.
        if (files.empty() || files.back().file != where) files.push_back(FileStamp::of(where));
    }
    return files;
}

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
    for (const Stream& stream : package.streams) {
        summary.videoFiles.push_back(streamFiles(stream, package.url, package.source));
    }
    return summary;
}

std::string PackageSummary::sourceLabel() const {
    return ferry::sourceLabel(source);
}

Package PackageSummary::named() const {
    // rows stays empty here, so the number of rows and whether they name players must be asked of
    // the summary's rowCount and playerRows, not of this package.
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

Package readAgain(const PackageSummary& listed, const std::vector<int>& angles) {
    std::vector<UnmeasuredVideo> unmeasured;
    Package package = loadPackage(listed.url, &unmeasured);
    const std::string refresh =
        " changed since the list was read. Refresh the list to see what "
        "changed.";
    // The signature is compared whatever angles were chosen; the checks below concern the chosen
    // angles only, so a change to another angle's videos doesn't stop the run.
    if (package.signature != listed.signature) {
        throw ImportError("The timeline of " + listed.title + refresh);
    }
    // The chosen angles by the numbers the list showed: a folder added before one of them
    // gives it another number, which must not send another angle's video under its name.
    for (std::size_t i = 0; i < listed.streams.size(); ++i) {
        const Stream& was = listed.streams[i];
        if (std::find(angles.begin(), angles.end(), was.number) == angles.end()) continue;
        const auto now = std::find_if(package.streams.begin(), package.streams.end(),
                                      [&](const Stream& s) { return s.number == was.number; });
        // The order matters: the end test guards the dereference, and the size test guards the
        // index into videoFiles. The stamps are taken anew from the disk, so a file that grew from
        // 100 to 120 bytes counts as changed even if the streams compare equal.
        const bool same = now != package.streams.end() && *now == was &&
                          i < listed.videoFiles.size() &&
                          streamFiles(*now, package.url, package.source) == listed.videoFiles[i];
        if (!same) throw ImportError("The videos of " + listed.title + refresh);
        for (const UnmeasuredVideo& lost : unmeasured) {
            // The list covers the whole package, so files in the folders of other angles are
            // passed over.
            if (lost.folder != was.folder) continue;
            throw ImportError("Couldn't read the length of " + lost.folder + "/" + lost.fileName +
                              " in " + listed.title + ".");
        }
    }
    return package;
}

std::vector<LoadedSummary> loadSummaries(const std::vector<std::filesystem::path>& locations,
                                         std::stop_token stop, unsigned workers) {
    // Sized before loading starts, so the callback writes by index and never grows the vector, in
    // whatever order the games finish. A location that gave no package keeps an empty slot.
    std::vector<std::optional<PackageSummary>> summaries(locations.size());
    std::vector<LoadedPackage> loaded =
        loadPackages(locations, std::move(stop), workers, [&](std::size_t index, Package package) {
            summaries[index] = PackageSummary::of(package);
        });
    std::vector<LoadedSummary> results;
    results.reserve(loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // Pairs the two lists by position, which relies on loadPackages() returning its entries in
        // the order of the indexes it gave the callback.
        results.push_back(
            {std::move(loaded[i].location), std::move(summaries[i]), std::move(loaded[i].error)});
    }
    return results;
}

}  // namespace ferry
