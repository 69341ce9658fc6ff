/*
 * Turns a game's file name into its title, id and date, and supplies the texts that name its
 * source and its upload files. titleOf strips a path down to the title; gameId and dateInTitle
 * then work on a title alone. No function keeps state between calls, so their order is free.
 */
#include "sportscode/model.hpp"

#include "sportscode/text.hpp"

namespace ferry {

std::string Stream::fileName(const Segment& segment) const {
    if (segments.size() == 1) return folder + ".mp4";
    return folder + "_" + std::to_string(segment.index + 1) + ".mp4";
}

std::optional<GameKind> gameKindFrom(const std::string& raw) {
    if (raw == "own") return GameKind::own;
    if (raw == "scouting") return GameKind::scouting;
    return std::nullopt;
}

std::string rawText(GameKind kind) {
    return kind == GameKind::own ? "own" : "scouting";
}

std::string Package::sourceLabel() const {
    return ferry::sourceLabel(source);
}

std::string sourceLabel(PackageSource source) {
    switch (source) {
        case PackageSource::xml:
            return "XML and video";
        case PackageSource::archive:
            return ".sczip";
        case PackageSource::folder:
            break;
    }
    // The folder case breaks out of the switch to here, so every path returns a text.
    return ".SCVideo";
}

bool Package::isGame(const std::filesystem::path& url) {
    const std::string extension = asciiLower(extensionOf(url));
    return extension == "scvideo" || extension == "sczip";
}

std::string Package::titleOf(const std::filesystem::path& url) {
    std::string name = lastComponent(url);
    // The one extra character is the dot, which extensionOf leaves out: "ABC240131.sczip" loses 5
    // + 1 characters.
    if (const std::string extension = extensionOf(url); !extension.empty())
        name.resize(name.size() - extension.size() - 1);
    constexpr std::string_view prefix = "HudlUpload-";
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
    return name;
}

// A separator is only noted when met and written before the next kept character, so none can lead
// or trail and a run gives one: "Reds v. Blues!" becomes "reds-v-blues". A title without a usable
// character gives an empty id.
std::string Package::gameId(const std::string& title) {
    std::string id;
    bool pendingSeparator = false;
    auto keep = [&](char c) {
        if (pendingSeparator && !id.empty()) id += '-';
        pendingSeparator = false;
        id += c;
    };
    for (std::size_t i = 0; i < title.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(title[i]);
        if (c >= 'A' && c <= 'Z') {
            keep(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            keep(static_cast<char>(c));
        } else if (title.compare(i, 2, "\xC4\xB0") == 0) {
            // The only letters whose full lower case holds an ASCII letter: capital I with
            // dot above lower-cases to "i" and a combining dot, the Kelvin sign to "k".
            keep('i');
            // The combining dot counts as a separator, so a letter right after this one is set off
            // by "-".
            pendingSeparator = true;
            i += 1;
        } else if (title.compare(i, 3, "\xE2\x84\xAA") == 0) {
            keep('k');
            i += 2;
        } else {
            pendingSeparator = true;
        }
    }
    return id;
}

// The letters may be missing altogether. "ABC240131" stops at i = 3 and gives "2024-01-31".
std::optional<std::string> dateInTitle(const std::string& title) {
    std::size_t i = 0;
    auto letter = [&](std::size_t k) {
        char c = title[k];
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    while (i < title.size() && letter(i)) ++i;
    auto digit = [&](std::size_t k) {
        return k < title.size() && title[k] >= '0' && title[k] <= '9';
    };
    // digit() checks the bound itself, so a title that ends early fails here and the substr calls
    // below stay in range.
    for (std::size_t k = i; k < i + 6; ++k) {
        if (!digit(k)) return std::nullopt;
    }
    if (digit(i + 6)) return std::nullopt;
    std::string year = title.substr(i, 2), month = title.substr(i + 2, 2),
                day = title.substr(i + 4, 2);
    // Both texts are exactly two digits by now, so stoi can't throw.
    int m = std::stoi(month), d = std::stoi(day);
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return "20" + year + "-" + month + "-" + day;
}

}  // namespace ferry
