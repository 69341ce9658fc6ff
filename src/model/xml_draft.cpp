/*
 * Holds one optional draft and tells listeners through changed() when its value has changed.
 * Single edits alter the stored draft in place, while brought-in files are merged into a copy that
 * goes through set(). Readiness is worked out afresh from the draft on each call, so no flag has
 * to be kept in step.
 */
#include "model/xml_draft.hpp"

#include <algorithm>

#include "model/qt_text.hpp"
#include "platform/text.hpp"
#include "sportscode/media.hpp"

namespace ferry {

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// One non-blank character is enough: a tab and a space give false, " A " gives true.
bool hasName(const std::string& angle) {
    const QString text = qText(angle);
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !isBlank(c); });
}

}  // namespace

bool draftReady(const std::optional<XMLDraft>& draft) {
    if (!draft || !draft->xml || draft->videos.empty()) return false;
    return std::all_of(draft->videos.begin(), draft->videos.end(),
                       [](const XMLVideo& video) { return hasName(video.angle); });
}

XmlDraft::XmlDraft(const Preferences& prefs, QObject* parent) : QObject(parent), prefs_(prefs) {}

void XmlDraft::set(std::optional<XMLDraft> draft) {
    if (draft_ == draft) return;
    draft_ = std::move(draft);
    emit changed();
}

void XmlDraft::setAngle(int index, const QString& angle) {
    if (!draft_ || index < 0 || index >= static_cast<int>(draft_->videos.size())) return;
    std::string text = stdText(angle);
    auto& video = draft_->videos[static_cast<std::size_t>(index)];
    if (video.angle == text) return;
    video.angle = std::move(text);
    emit changed();
}

void XmlDraft::removeVideo(int index) {
    if (!draft_ || index < 0 || index >= static_cast<int>(draft_->videos.size())) return;
    draft_->videos.erase(draft_->videos.begin() + index);
    emit changed();
}

void XmlDraft::startXML(const std::vector<std::filesystem::path>& files) {
    // Merging into a copy lets set() compare old with new, so a whole batch emits changed() at
    // most once.
    XMLDraft draft = draft_ ? *draft_ : XMLDraft::fresh();
    for (const auto& file : files) {
        if (asciiLower(extensionOf(file)) == "xml") {
            draft.xml = file;
            // Order counts: a video listed before its XML file fills the list, and the remembered
            // videos are then not fetched.
            if (draft.videos.empty()) draft.videos = prefs_.xmlVideos(file);
        } else if (isVideoFile(file)) {
            const std::string path = file.string();
            const bool known =
                std::any_of(draft.videos.begin(), draft.videos.end(),
                            [&](const XMLVideo& video) { return video.path == path; });
            if (!known) {
                // Numbered by the list's length, not by names in use: after two videos comes
                // "Angle 3".
                draft.videos.push_back({path, "Angle " + std::to_string(draft.videos.size() + 1)});
            }
        }
    }
    set(std::move(draft));
}

}  // namespace ferry
