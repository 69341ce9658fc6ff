/*
 * Builds the sheet that edits the model's XML draft and keeps the two in step. The controls change
 * no state of their own: each handler calls the model, and the draft's changed signal brings the
 * result back through showDraft. That method reads the whole draft again, fits the number of rows
 * to the number of videos and refills them. The constructor has to make the widgets before it
 * calls showDraft, which uses nearly all of them.
 */
#include "ui/xml_game_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

constexpr int kSheetWidth = 560;
constexpr int kAngleWidth = 160;
constexpr int kXmlLabelWidth = 44;

// Keeps only the last part of the path, so /v/a.mp4 shows as a.mp4. For a video, showDraft puts
// the full path in the tooltip.
QString fileName(const std::filesystem::path& path) {
    return qText(path.filename().string());
}

}  // namespace

XMLGameSheet::XMLGameSheet(AppModel& model, QWidget* parent) : Sheet(parent), model_(model) {
    setWindowTitle(QStringLiteral("Add XML and Video"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    // The sheet is as tall as its rows and kSheetWidth wide (its fixed-width parts and margins).
    stack->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("Add XML and Video"), this);
    style::setFont(title, style::Type::title2, style::Weight::semibold);
    stack->addWidget(title);

    auto* xmlRow = new QHBoxLayout;
    xmlRow->setSpacing(8);
    auto* xmlLabel = new QLabel(QStringLiteral("XML"), this);
    style::setTextColour(xmlLabel, style::Colour::secondary);
    xmlLabel->setFixedWidth(kXmlLabelWidth);
    // Eliding in the middle keeps both the start of a long name and its extension in view.
    xmlName_ = new ElidedLabel(Qt::ElideMiddle, this);
    addFiles_ = new QPushButton(QStringLiteral("Add &Files…"), this);
    connect(addFiles_, &QPushButton::clicked, this, [this] { launch(model_.chooseXMLFiles()); });
    xmlRow->addWidget(xmlLabel, 0, Qt::AlignVCenter);
    xmlRow->addWidget(xmlName_, 1, Qt::AlignVCenter);
    xmlRow->addWidget(addFiles_, 0, Qt::AlignVCenter);
    stack->addLayout(xmlRow);

    auto* help = new LinesLabel(0, Qt::AlignLeft, this);
    help->setText(QStringLiteral(
        "Name each video's angle. Files with the same angle play one after the other, in this "
        "order. Each angle should start at the XML's time zero."));
    style::setFont(help, style::Type::caption);
    style::setTextColour(help, style::Colour::secondary);
    // The 40 is the layout's left and right margins of 20 each, which leaves 520 for the text and,
    // below, for the list.
    help->setFixedWidth(kSheetWidth - 40);
    stack->addWidget(help);

    empty_ = new QLabel(
        QStringLiteral("No video files yet. Click Add Files, or drag them into the main window."),
        this);
    empty_->setWordWrap(true);
    style::setTextColour(empty_, style::Colour::secondary);
    stack->addWidget(empty_);

    // The rows have a widget and layout of their own, so they can be shown or hidden as one and
    // new rows land between the help text and the buttons.
    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    list_->setFixedWidth(kSheetWidth - 40);
    stack->addWidget(list_);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Clearing the draft is all that Cancel does here.
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.xml().set(std::nullopt); });
    addGame_ = new QPushButton(QStringLiteral("Add &Game"), this);
    connect(addGame_, &QPushButton::clicked, this, [this] {
        // Return reaches a disabled default button too in some styles; the rule still holds.
        if (model_.xml().ready()) launch(model_.saveXMLDraft());
    });
    addButtons(stack, cancel_, addGame_);

    connect(&model_.xml(), &XmlDraft::changed, this, &XMLGameSheet::showDraft);
    showDraft();
}

// The handlers capture the index by value, so a row must stay at its position for life. showDraft
// keeps to this by adding and deleting at the end only: when video 0 of 3 goes, the third row is
// deleted and the first two are refilled. The row widget is the parent of its three controls and
// is itself a child of list_.
XMLGameSheet::VideoRow XMLGameSheet::makeRow(int index) {
    VideoRow r;
    r.row = new QWidget(list_);
    auto* layout = new QHBoxLayout(r.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    r.name = new ElidedLabel(Qt::ElideMiddle, r.row);
    r.angle = new QLineEdit(r.row);
    r.angle->setPlaceholderText(QStringLiteral("Angle"));
    r.angle->setFixedWidth(kAngleWidth);
    r.remove = new QToolButton(r.row);
    r.remove->setAutoRaise(true);
    r.remove->setToolTip(QStringLiteral("Remove this video"));
    style::setSymbol(r.remove, style::Symbol::xmarkCircle);
    r.remove->setFocusPolicy(Qt::StrongFocus);
    // textEdited is emitted for the user's typing but not for setText, so when showDraft fills the
    // field nothing is written back to the model.
    connect(r.angle, &QLineEdit::textEdited, this,
            [this, index](const QString& text) { model_.xml().setAngle(index, text); });
    connect(r.remove, &QToolButton::clicked, this,
            [this, index] { model_.xml().removeVideo(index); });
    layout->addWidget(r.name, 1, Qt::AlignVCenter);
    layout->addWidget(r.angle, 0, Qt::AlignVCenter);
    layout->addWidget(r.remove, 0, Qt::AlignVCenter);
    listLayout_->addWidget(r.row);
    return r;
}

void XMLGameSheet::showDraft() {
    // The draft is optional. Without one the XML name reads "None chosen" and the count is 0, so
    // the loop below never reaches into a missing draft.
    const auto& draft = model_.xml().draft();
    xmlName_->setText(draft && draft->xml ? fileName(*draft->xml) : QStringLiteral("None chosen"));
    const std::size_t count = draft ? draft->videos.size() : 0;
    // Rows are positions in the video list: the row at i always edits the video at i.
    while (rows_.size() > count) {
        delete rows_.back().row;
        rows_.pop_back();
    }
    while (rows_.size() < count) rows_.push_back(makeRow(static_cast<int>(rows_.size())));
    for (std::size_t i = 0; i < count; ++i) {
        const XMLVideo& video = draft->videos[i];
        const QString name = fileName(pathFrom(qText(video.path)));
        rows_[i].name->setText(name);
        rows_[i].name->setToolTip(qText(video.path));
        const QString angle = qText(video.angle);
        // setText moves the cursor to the end. Typing changes the draft, which leads back here
        // with the text already in the field, so skipping equal text keeps the cursor where the
        // user is editing.
        if (rows_[i].angle->text() != angle) rows_[i].angle->setText(angle);
        // The file name is part of both accessible names, since otherwise a screen reader would
        // announce the same words in each row.
        rows_[i].angle->setAccessibleName(QStringLiteral("Angle of ") + name);
        rows_[i].remove->setAccessibleName(QStringLiteral("Remove ") + name);
    }
    // Tab in reading order: Add Files… (above the rows), each row's angle and remove button,
    // then the sheet's buttons.
    QWidget* before = addFiles_;
    // Each call places one control straight after the one before it, so the chain has to be built
    // from the top down. It's rebuilt on each change because new rows are created after the
    // sheet's buttons and would otherwise come after them.
    for (const VideoRow& row : rows_) {
        for (QWidget* control :
             {static_cast<QWidget*>(row.angle), static_cast<QWidget*>(row.remove)}) {
            QWidget::setTabOrder(before, control);
            before = control;
        }
    }
    QWidget::setTabOrder(before, cancel_);
    QWidget::setTabOrder(cancel_, addGame_);
    // Just one of the hint and the list is visible at a time.
    empty_->setVisible(count == 0);
    list_->setVisible(count > 0);
    addGame_->setEnabled(model_.xml().ready());
}

void XMLGameSheet::takeFiles(std::vector<std::filesystem::path> files) {
    launch(model_.add(std::move(files)));
}

}  // namespace ferry::ui
