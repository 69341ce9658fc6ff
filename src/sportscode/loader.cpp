/*
 * Loads games from disk into Packages, one at a time or many on several threads. loadPackage picks
 * a reader by extension; what the folder and archive readers find goes through finishedPackage,
 * which adds the title, id, date and teams. loadPackages has workers draw locations from one
 * shared counter and records a failed load as that location's outcome.
 */
#include "sportscode/loader.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "analysis/teams.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "sportscode/json_read.hpp"
#include "sportscode/text.hpp"

namespace ferry {
namespace fs = std::filesystem;

std::optional<std::string> packageMetaDate(const fs::path& package) {
    try {
        std::string bytes = readFile(package / "package.meta");
        simdjson::dom::parser& parser = detail::threadParser();
        simdjson::dom::element root;
        simdjson::dom::object object;
        std::string_view created;
        // Each test uses what the one before it filled in, so their order matters. `created`
        // points into the thread's parser and must be copied out before the next parse.
        if (detail::parseJson(parser, bytes, root) || root.get_object().get(object) ||
            object["createdDate"].get_string().get(created)) {
            return std::nullopt;
        }
        return detail::firstScalars(created, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// findTeams has to read `rows` before they are moved into the package.
Package finishedPackage(const fs::path& url, PackageSource source, std::string timelineName,
                        std::vector<Row> rows, std::vector<Stream> streams, std::string signature,
                        const std::function<std::optional<std::string>()>& dateElsewhere) {
    Package package;
    package.url = url;
    package.title = Package::titleOf(url);
    package.id = Package::gameId(package.title);
    package.source = source;
    package.timelineName = std::move(timelineName);
    auto titleDate = dateInTitle(package.title);
    package.dateGuessed = !titleDate;
    // dateGuessed is already set from the title alone, so a date found elsewhere still counts as
    // guessed.
    if (!titleDate && dateElsewhere) titleDate = dateElsewhere();
    package.date = titleDate.value_or("");
    package.teams = findTeams(rows);
    package.rows = std::move(rows);
    package.streams = std::move(streams);
    package.signature = std::move(signature);
    return package;
}

namespace {

Package loadPackageOrArchive(const fs::path& url, const std::string& name,
                             const std::string& extension,
                             std::vector<UnmeasuredVideo>* unmeasured) {
    const bool isZip = extension == "sczip";
    std::error_code error;
    fs::file_status status = fs::status(url, error);
    bool exists = !error && fs::exists(status);
    bool isFolder = exists && fs::is_directory(status);
    // `isFolder == isZip` rejects both mismatches: a .sczip that is a folder (true, true) and a
    // .scvideo that is a file (false, false). A folder with another extension passes that test, so
    // the extension is tested too.
    if (!exists || isFolder == isZip || (extension != "scvideo" && !isZip)) {
        throw ImportError("Not a Sportscode .SCVideo package or .sczip: " + name);
    }
    if (isZip) {
        SczipGame game = loadSczip(url);
        std::string signature = timelineSignature(game.timelineBytes);
        return finishedPackage(url, PackageSource::archive, "SportscodeXML", std::move(game.rows),
                               std::move(game.streams), std::move(signature));
    }
    // "package.meta" is only asked for a date that the title doesn't give.
    std::optional<std::string> metaDate;
    // finishedPackage makes the same title test, so it asks the lambda below only when this line
    // has looked for the date.
    if (!dateInTitle(Package::titleOf(url))) metaDate = packageMetaDate(url);
    Timeline timeline = loadTimeline(url);
    std::vector<Stream> streams = readStreams(url, unmeasured);
    return finishedPackage(url, PackageSource::folder, std::move(timeline.name),
                           std::move(timeline.rows), std::move(streams),
                           std::move(timeline.signature), [&] { return metaDate; });
}

}  // namespace

Package Package::load(const fs::path& url) {
    return loadPackage(url, nullptr);
}

Package loadPackage(const fs::path& given, std::vector<UnmeasuredVideo>* unmeasured) {
    // "Game.SCVideo/" names the same package as "Game.SCVideo".
    const fs::path url(withoutTrailingSlashes(given.string()));
    const std::string name = lastComponent(url);
    const std::string extension = asciiLower(extensionOf(url));
    try {
        if (extension == "xml") return loadXMLGame(url);
        return loadPackageOrArchive(url, name, extension, unmeasured);
    } catch (const std::bad_alloc&) {
        throw ImportError("Not enough memory to read " + name + ".");
    }
}

std::vector<LoadedPackage> loadPackages(const std::vector<fs::path>& locations,
                                        std::stop_token stop, unsigned workers) {
    return loadPackages(locations, std::move(stop), workers, {});
}

std::vector<LoadedPackage> loadPackages(const std::vector<fs::path>& locations,
                                        std::stop_token stop, unsigned workers,
                                        const std::function<void(std::size_t, Package)>& take) {
    // Sized once and never resized, so workers can fill different slots without a lock.
    std::vector<LoadedPackage> results(locations.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::exception_ptr odd;  // an error that is no std::exception, passed on as it is
    std::mutex oddLock;
    // Each worker takes the next location not yet taken and fills in its own slot, so the
    // order stays that of the list whichever worker finishes first.
    auto work = [&] {
        // The stop is checked before an index is taken, so no taken location is skipped. `next`
        // can pass the end: with 3 locations and 2 workers it finishes at 5.
        for (std::size_t i; !stop.stop_requested() && (i = next++) < locations.size();) {
            LoadedPackage& result = results[i];
            result.location = locations[i];
            try {
                if (take) {
                    take(i, Package::load(locations[i]));
                } else {
                    result.package = Package::load(locations[i]);
                }
            } catch (const std::exception& e) {
                result.error = e.what();
            } catch (...) {
                std::lock_guard guard(oddLock);
                if (!odd) odd = std::current_exception();
            }
            // Failed locations count too, so `done` stays below the total only when a stop kept
            // some from being taken.
            ++done;
        }
    };
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // An empty list makes this 0; work() then runs once on the calling thread and finds nothing to
    // do.
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, locations.size()));
    if (workers <= 1) {
        work();
    } else {
        // The calling thread works too, so 4 workers need 3 threads here. The jthreads join when
        // `pool` goes out of scope, so `odd`, `done` and the results are read below only after
        // every worker has finished.
        std::vector<std::jthread> pool;
        pool.reserve(workers - 1);
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
        work();
    }
    // Comes before the count check, so an odd exception wins over Cancelled.
    if (odd) std::rethrow_exception(odd);
    if (done < locations.size()) throw Cancelled();
    return results;
}

}  // namespace ferry
