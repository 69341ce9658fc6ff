#include "sportscode/loader.hpp"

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
        if (detail::parseJson(parser, bytes, root) || root.get_object().get(object) ||
            object["createdDate"].get_string().get(created)) {
            return std::nullopt;
        }
        return detail::firstScalars(created, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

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
                             const std::string& extension) {
    const bool isZip = extension == "sczip";
    std::error_code error;
    fs::file_status status = fs::status(url, error);
    bool exists = !error && fs::exists(status);
    bool isFolder = exists && fs::is_directory(status);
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
    if (!dateInTitle(Package::titleOf(url))) metaDate = packageMetaDate(url);
    Timeline timeline = loadTimeline(url);
    std::vector<Stream> streams = readStreams(url);
    return finishedPackage(url, PackageSource::folder, std::move(timeline.name),
                           std::move(timeline.rows), std::move(streams),
                           std::move(timeline.signature), [&] { return metaDate; });
}

}  // namespace

Package Package::load(const fs::path& given) {
    // "Game.SCVideo/" names the same package as "Game.SCVideo".
    const fs::path url(withoutTrailingSlashes(given.string()));
    const std::string name = lastComponent(url);
    const std::string extension = asciiLower(extensionOf(url));
    try {
        if (extension == "xml") return loadXMLGame(url);
        return loadPackageOrArchive(url, name, extension);
    } catch (const std::bad_alloc&) {
        throw ImportError("Not enough memory to read " + name + ".");
    }
}

}  // namespace ferry
