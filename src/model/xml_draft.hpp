// XmlDraft: the XML game being assembled in the XML sheet (an XMLDraft value, present while
// the sheet shows), the sheet's edits of it and the merging of brought-in XML and video
// files. Saving it is the facade's: it adds the game to the list.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

#include "model/preferences.hpp"
#include "model/values.hpp"

namespace ferry {

// "Add Game" is allowed only for a draft with an XML file and videos whose every angle,
// without white space (Unicode space separators and tabs, not line breaks) at its ends, is
// not empty.
bool draftReady(const std::optional<XMLDraft>& draft);

class XmlDraft : public QObject {
    Q_OBJECT
  public:
    // `prefs` (the remembered videos of an XML file) must outlive the draft.
    explicit XmlDraft(const Preferences& prefs, QObject* parent = nullptr);

    const std::optional<XMLDraft>& draft() const { return draft_; }
    // Replaces the draft (absent cancels the sheet); changed on a real change.
    void set(std::optional<XMLDraft> draft);
    // The sheet's in-place edits; nothing without a draft or for an index out of range.
    void setAngle(int index, const QString& angle);
    void removeVideo(int index);
    // The draft can be saved: it has its XML file and at least one video, each with an angle.
    bool ready() const { return draftReady(draft_); }
    // Merges XML and video files into the draft, starting one when there is none. An XML file
    // brought into a draft without videos brings its remembered videos.
    void startXML(const std::vector<std::filesystem::path>& files);

  signals:
    void changed();

  private:
    const Preferences& prefs_;
    std::optional<XMLDraft> draft_;
};

}  // namespace ferry
