#include "sportscode/loader.hpp"

#include "analysis/teams.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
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
        if (detail::parseJson(parser, bytes, root) ||
            root.get_object().get(object) || object["createdDate"].get_string().get(created)) {
            return std::nullopt;
        }
        return detail::firstScalars(created, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Package Package::load(const fs::path& given) {
    // "Game.SCVideo/" names the same package as "Game.SCVideo".
    std::string text = given.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path url(text);
    std::string name = lastComponent(url);
    auto dot = name.rfind('.');
    std::string extension =
        dot == std::string::npos || dot == 0 ? "" : asciiLower(name.substr(dot + 1));
    if (extension == "xml") return loadXMLGame(url);

    bool isZip = extension == "sczip";
    std::error_code error;
    fs::file_status status = fs::status(url, error);
    bool exists = !error && fs::exists(status);
    bool isFolder = exists && fs::is_directory(status);
    if (!exists || isFolder == isZip || (extension != "scvideo" && !isZip)) {
        throw ImportError("Not a Sportscode .SCVideo package or .sczip: " + name);
    }

    Package package;
    package.url = url;
    package.isZip = isZip;
    package.title = titleOf(url);
    auto titleDate = dateInTitle(package.title);
    package.date = titleDate.value_or("");
    if (isZip) {
        SczipGame game = loadSczip(url);
        package.timelineName = "SportscodeXML";
        package.rows = std::move(game.rows);
        package.streams = std::move(game.streams);
        package.signature = timelineSignature(game.timelineBytes);
    } else {
        if (package.date.empty()) package.date = packageMetaDate(url).value_or("");
        Timeline timeline = loadTimeline(url);
        package.timelineName = std::move(timeline.name);
        package.rows = std::move(timeline.rows);
        package.signature = std::move(timeline.signature);
        package.streams = readStreams(url);
    }
    package.id = gameId(package.title);
    package.dateGuessed = !titleDate;
    package.teams = findTeams(package.rows);
    package.isXML = false;
    return package;
}

}  // namespace ferry
