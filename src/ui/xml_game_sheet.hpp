// XMLGameSheet: the sheet in which the user pairs a Sportscode-style XML file with its
// videos, names each video's angle and adds the game. It edits the model's draft in place.
#pragma once

#include <optional>
#include <vector>

#include "model/values.hpp"
#include "ui/sheet.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ferry {
class AppModel;
}

namespace ferry::ui {

class ElidedLabel;
class LinesLabel;

class XMLGameSheet : public Sheet {
    Q_OBJECT
  public:
    explicit XMLGameSheet(AppModel& model, QWidget* parent = nullptr);
    // Shows the model's draft: its XML file, one row per video, and the Add Game rule.
    void showDraft();

    struct VideoRow {
        QWidget* row;
        ElidedLabel* name;
        QLineEdit* angle;
        QToolButton* remove;
    };
    const std::vector<VideoRow>& rows() const { return rows_; }
    ElidedLabel* xmlName() const { return xmlName_; }
    QLabel* emptyText() const { return empty_; }
    QPushButton* addFilesButton() const { return addFiles_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* addGameButton() const { return addGame_; }

  protected:
    // Dropped files go to the model as the window's drops do: videos and XML join the draft.
    void takeFiles(std::vector<std::filesystem::path> files) override;

  private:
    VideoRow makeRow(int index);

    AppModel& model_;
    ElidedLabel* xmlName_;
    QPushButton* addFiles_;
    QLabel* empty_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::vector<VideoRow> rows_;
    QPushButton* cancel_;
    QPushButton* addGame_;
};

}  // namespace ferry::ui
