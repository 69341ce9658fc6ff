#include "ui/game_row.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "model/qt_text.hpp"
#include "ui/status_badge.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

// The row's sizes in points at the usual text size; each grows with the font (style::scaled)
// or with what it holds, so a large font shows every control whole.
constexpr int kStatusWidth = 170;
constexpr int kProgressWidth = 160;
constexpr int kDateWidth = 96;
constexpr int kKindWidth = 120;
constexpr int kTitleMinWidth = 260;
constexpr int kNoteLines = 3;
constexpr int kColumnSpacing = 14;

void setLabel(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

QLabel* captionLabel(QWidget* parent, style::Colour colour) {
    auto* label = new QLabel(parent);
    style::setFont(label, style::Type::caption);
    style::setTextColour(label, colour);
    return label;
}

// The date field: as wide as its placeholder and a date typed into it, with the frame's room.
int dateWidth(const QLineEdit* field) {
    const QFontMetrics fm(field->font());
    const int text = std::max(fm.horizontalAdvance(field->placeholderText()),
                              fm.horizontalAdvance(QStringLiteral("0000-00-00")));
    return std::max(style::scaled(kDateWidth), text + 4 * fm.averageCharWidth());
}

QString angleHelp(const RowView::Angle& angle) {
    QString help = QStringLiteral("Angle %1").arg(angle.number);
    if (!angle.name.empty()) help += QStringLiteral(": ") + qText(angle.name);
    return help;
}

}  // namespace

namespace {

// The angle strip's bar: a slim rounded handle and nothing else, drawn only when there is more
// to see, so rows with a few angles carry no track or arrows under their boxes (in any state,
// enabled or not). Its own drawing rather than a style sheet: one per row would cost every row
// a style of its own.
class SlimScrollBar : public QScrollBar {
  public:
    explicit SlimScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}
    QSize sizeHint() const override { return {48, kHeight}; }
    QSize minimumSizeHint() const override { return {24, kHeight}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (maximum() <= minimum()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double span = width();
        const double total = maximum() - minimum() + pageStep();
        const double length = std::clamp(span * pageStep() / total, 24.0, span);
        const double x = (span - length) * (value() - minimum()) / (maximum() - minimum());
        QColor handle = style::colour(style::Colour::tertiary, palette());
        if (!isEnabled()) handle.setAlphaF(0.5f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(handle);
        painter.drawRoundedRect(QRectF(x, 0, length, height()), kHeight / 2.0, kHeight / 2.0);
    }

  private:
    static constexpr int kHeight = 6;
};

}  // namespace

GameRow::GameRow(QWidget* parent) : QWidget(parent) {
    installListAccessibility();
    auto* lines = new QVBoxLayout(this);
    lines->setSpacing(4);
    lines->setContentsMargins(12, 4, 12, 4);
    line_ = new QHBoxLayout;
    line_->setSpacing(kColumnSpacing);
    underLine_ = new QHBoxLayout;
    underLine_->setSpacing(0);
    underLine_->addStretch(1);
    lines->addLayout(line_);
    lines->addLayout(underLine_);
    QHBoxLayout* row = line_;

    tick_ = new QCheckBox(this);
    tick_->setFocusPolicy(Qt::StrongFocus);
    connect(tick_, &QCheckBox::toggled, this, [this](bool on) { emit selectedEdited(id_, on); });
    row->addWidget(tick_, 0, Qt::AlignVCenter);
    row->addWidget(makeTitleBlock(), 1, Qt::AlignVCenter);

    // The kind switch and the angles, only for a loaded package.
    kind_ = new SegmentedControl(QStringLiteral("Team"), QStringLiteral("Scout"), this);
    kind_->setFixedWidth(std::max(style::scaled(kKindWidth), kind_->sizeHint().width()));
    kind_->setAccessibleName(QStringLiteral("Game kind"));
    connect(kind_, &SegmentedControl::chosen, this, [this](int index) {
        emit kindEdited(id_, index == 1 ? GameKind::scouting : GameKind::own);
    });
    row->addWidget(kind_, 0, Qt::AlignVCenter);
    row->addWidget(makeAngles(), 0, Qt::AlignVCenter);
    row->addWidget(makeStatusColumn(), 0, Qt::AlignVCenter);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The title, the details line (date, teams, source) and the load error.
QWidget* GameRow::makeTitleBlock() {
    auto* titleBlock = new QWidget(this);
    auto* titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(3);
    title_ = new ElidedLabel(Qt::ElideRight, titleBlock);
    style::setFont(title_, style::Type::headline);
    titleLayout->addWidget(title_);

    details_ = new QWidget(titleBlock);
    auto* detailsLayout = new QHBoxLayout(details_);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(6);
    dateField_ = new QLineEdit(details_);
    dateField_->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    style::setFont(dateField_, style::Type::caption);
    dateField_->setFixedWidth(dateWidth(dateField_));
    connect(dateField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { emit dateEdited(id_, text); });
    dateText_ = captionLabel(details_, style::Colour::secondary);
    teams_ = captionLabel(details_, style::Colour::secondary);
    source_ = captionLabel(details_, style::Colour::secondary);
    for (int i = 0; i < 2; ++i) {
        auto* dot = captionLabel(details_, style::Colour::secondary);
        dot->setText(QStringLiteral("·"));
        dots_.push_back(dot);
    }
    detailsLayout->addWidget(dateField_, 0, Qt::AlignVCenter);
    detailsLayout->addWidget(dateText_, 0, Qt::AlignVCenter);
    detailsLayout->addWidget(dots_[0], 0, Qt::AlignVCenter);
    detailsLayout->addWidget(teams_, 0, Qt::AlignVCenter);
    detailsLayout->addWidget(dots_[1], 0, Qt::AlignVCenter);
    detailsLayout->addWidget(source_, 0, Qt::AlignVCenter);
    detailsLayout->addStretch(1);
    titleLayout->addWidget(details_);

    loadError_ = new LinesLabel(2, Qt::AlignLeft, titleBlock);
    style::setFont(loadError_, style::Type::caption);
    style::setTextColour(loadError_, style::Colour::red);
    titleLayout->addWidget(loadError_);

    titleBlock->setMinimumWidth(style::scaled(kTitleMinWidth));
    titleBlock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleBlock_ = titleBlock;
    return titleBlock;
}

// "Angle"/"Angles" and a strip of one box per angle that scrolls when it is too wide.
QWidget* GameRow::makeAngles() {
    angles_ = new QWidget(this);
    angles_->setAccessibleName(QStringLiteral("Angles"));
    auto* anglesLayout = new QHBoxLayout(angles_);
    anglesLayout->setContentsMargins(0, 0, 0, 0);
    anglesLayout->setSpacing(6);
    angleWord_ = new QLabel(angles_);
    style::setTextColour(angleWord_, style::Colour::secondary);
    angleWord_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    anglesLayout->addWidget(angleWord_, 0, Qt::AlignVCenter);
    strip_ = new QScrollArea(angles_);
    strip_->setFrameShape(QFrame::NoFrame);
    // Its boxes take the focus; the strip itself is no stop of its own.
    strip_->setFocusPolicy(Qt::NoFocus);
    // The column's width is fixed by the widest package: the word is never shortened, so the
    // strip takes what is left, down to nothing for a package without angles.
    strip_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(true);
    // Always there, the strip's bar is a slim one that draws only when there is more to see.
    auto* bar = new SlimScrollBar(strip_);
    strip_->setHorizontalScrollBar(bar);
    strip_->viewport()->setAutoFillBackground(false);
    stripContent_ = new QWidget(strip_);
    stripLayout_ = new QHBoxLayout(stripContent_);
    stripLayout_->setContentsMargins(0, 4, 0, 4);
    stripLayout_->setSpacing(8);
    stripLayout_->addStretch(1);
    strip_->setWidget(stripContent_);
    // The strip shows the row's own background (setWidget turns filling on).
    stripContent_->setAutoFillBackground(false);
    anglesLayout->addWidget(strip_, 1, Qt::AlignVCenter);
    // The boxes sit above the strip's bar: the word is centred on them, not on the strip.
    angleWord_->setContentsMargins(0, 0, 0, bar->sizeHint().height());
    return angles_;
}

// The run line (icon and label), the progress bar or spinner, the badge and the note.
QWidget* GameRow::makeStatusColumn() {
    statusColumn_ = new QWidget(this);
    statusColumn_->setFixedWidth(style::scaled(kStatusWidth));
    auto* statusLayout = new QVBoxLayout(statusColumn_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    statusLayout->addStretch(1);
    runLine_ = new QWidget(statusColumn_);
    auto* runLineLayout = new QHBoxLayout(runLine_);
    runLineLayout->setContentsMargins(0, 0, 0, 0);
    runLineLayout->setSpacing(4);
    runLineLayout->addStretch(1);
    runIcon_ = new QLabel(runLine_);
    runLabel_ = new QLabel(runLine_);
    runLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    runLineLayout->addWidget(runIcon_, 0, Qt::AlignVCenter);
    runLineLayout->addWidget(runLabel_, 0, Qt::AlignVCenter);
    statusLayout->addWidget(runLine_);
    progress_ = new QProgressBar(statusColumn_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedSize(style::scaled(kProgressWidth), 6);
    progress_->setAccessibleName(QStringLiteral("Upload progress"));
    statusLayout->addWidget(progress_, 0, Qt::AlignRight);
    spinner_ = new Spinner(QFontMetrics(style::font(style::Type::caption)).height(), statusColumn_);
    statusLayout->addWidget(spinner_, 0, Qt::AlignRight);
    badge_ = new StatusBadge(statusColumn_);
    statusLayout->addWidget(badge_, 0, Qt::AlignRight);
    note_ = new LinesLabel(kNoteLines, Qt::AlignRight, statusColumn_);
    style::setFont(note_, style::Type::caption);
    statusLayout->addWidget(note_);
    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    actions->addStretch(1);
    const auto button = [&](const QString& title, void (GameRow::*asked)(const std::string&)) {
        auto* made = new QPushButton(title, statusColumn_);
        style::setFont(made, style::Type::caption);
        made->setVisible(false);
        connect(made, &QPushButton::clicked, this, [this, asked] { emit(this->*asked)(id_); });
        actions->addWidget(made);
        return made;
    };
    tryNow_ = button(QStringLiteral("Try Now"), &GameRow::tryNowAsked);
    endLive_ = button(QStringLiteral("End Live"), &GameRow::endLiveAsked);
    stopLive_ = button(QStringLiteral("Stop Live"), &GameRow::stopLiveAsked);
    statusLayout->addLayout(actions);
    statusLayout->addStretch(1);
    // As tall as its tallest content (a line, a badge and a note of three lines), whatever it
    // shows now: a note that comes and goes must not move the rows below.
    const int line = std::max(QFontMetrics(font()).height(), badge_->sizeHint().height());
    statusHeight_ =
        line + statusLayout->spacing() + kNoteLines * QFontMetrics(note_->font()).lineSpacing();
    statusColumn_->setFixedHeight(statusHeight_);
    return statusColumn_;
}

int angleColumnWidth(std::optional<std::size_t> mostAngles) {
    if (!mostAngles) return 94;
    return 56 + 38 * static_cast<int>(std::min<std::size_t>(*mostAngles, 6));
}

int angleColumnWidth(std::optional<std::size_t> mostAngles, const QFont& font) {
    const int points = angleColumnWidth(mostAngles);
    if (!mostAngles) return std::max(points, style::scaled(points, font));
    // What the column holds at this font: the word, and a box labelled with a digit for each
    // angle up to six, with the spacing between them.
    QCheckBox probe(QStringLiteral("0"));
    probe.setFont(font);
    QLabel word(QStringLiteral("Angles"));
    word.setFont(font);
    const int count = static_cast<int>(std::min<std::size_t>(*mostAngles, 6));
    const int holds = word.sizeHint().width() + 6 + count * (probe.sizeHint().width() + 8);
    return std::max(points, holds);
}

std::vector<QWidget*> GameRow::focusChain() const {
    std::vector<QWidget*> chain{tick_, dateField_, kind_->segment(0), kind_->segment(1)};
    chain.insert(chain.end(), angleBoxes_.begin(), angleBoxes_.end());
    return chain;
}

void GameRow::setAngleColumnWidth(int width) {
    if (angles_->width() != width || angles_->minimumWidth() != width)
        angles_->setFixedWidth(width);
    arrange(this->width());
}

int GameRow::oneLineWidth() const {
    const QMargins margins = layout()->contentsMargins();
    int width = margins.left() + margins.right() + tick_->sizeHint().width() +
                titleBlock_->minimumWidth() + kColumnSpacing + style::scaled(kStatusWidth) +
                kColumnSpacing;
    for (const QWidget* column :
         {static_cast<const QWidget*>(kind_), static_cast<const QWidget*>(angles_)}) {
        if (!column->isHidden()) width += column->minimumWidth() + kColumnSpacing;
    }
    return width;
}

void GameRow::arrange(int width) {
    const int whole = oneLineWidth();
    // Never narrower than the row with its status under the angles: the list never scrolls
    // sideways for it.
    const int least = whole - style::scaled(kStatusWidth) - kColumnSpacing;
    if (minimumWidth() != least) setMinimumWidth(least);
    const bool wrap = width > 0 && width < whole;
    if (wrap == wrapped_) return;
    wrapped_ = wrap;
    if (wrap) {
        // Under the kind switch and the angles and as wide as both, so a note takes fewer
        // lines; as tall as what it shows, so a row without a note keeps no empty lines.
        line_->removeWidget(statusColumn_);
        int under = statusColumn_->minimumWidth();
        if (!kind_->isHidden() && !angles_->isHidden())
            under =
                std::max(under, kind_->minimumWidth() + kColumnSpacing + angles_->minimumWidth());
        statusColumn_->setMinimumHeight(0);
        statusColumn_->setMaximumHeight(QWIDGETSIZE_MAX);
        statusColumn_->setFixedWidth(under);
        underLine_->addWidget(statusColumn_, 0, Qt::AlignRight | Qt::AlignTop);
    } else {
        underLine_->removeWidget(statusColumn_);
        statusColumn_->setFixedSize(style::scaled(kStatusWidth), statusHeight_);
        line_->addWidget(statusColumn_, 0, Qt::AlignVCenter);
    }
    updateGeometry();
}

void GameRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width());
}

void GameRow::show(const RowView& view) {
    id_ = view.id;
    const QString title = qText(view.title);
    title_->setText(title);
    if (title_->toolTip() != title) title_->setToolTip(title);
    tick_->setAccessibleName(QStringLiteral("Upload ") + title);
    if (accessibleName() != title) {
        setAccessibleName(title);
        kind_->setAccessibleName(QStringLiteral("Game kind of ") + title);
        kind_->segment(0)->setAccessibleName(QStringLiteral("Team game: ") + title);
        kind_->segment(1)->setAccessibleName(QStringLiteral("Scout game: ") + title);
        angles_->setAccessibleName(QStringLiteral("Angles of ") + title);
        progress_->setAccessibleName(QStringLiteral("Upload progress of ") + title);
        shownAngles_.clear();  // the boxes' names carry the title too
    }
    {
        const QSignalBlocker quiet(tick_);
        tick_->setChecked(view.selected);
    }
    tick_->setEnabled(view.canTick);

    if (view.loaded) {
        loadError_->setVisible(false);
        showDetails(view);
    } else {
        details_->setVisible(false);
        loadError_->setText(qText(view.loadError.value_or(std::string())));
        loadError_->setVisible(view.loadError.has_value());
        kind_->setVisible(false);
        angles_->setVisible(false);
    }
    showStatus(view);
    arrange(width());
}

// The details line, the kind switch and the angles of a loaded package.
void GameRow::showDetails(const RowView& view) {
    const QString title = qText(view.title);
    details_->setVisible(true);
    const QString date = qText(view.date);
    dateField_->setVisible(view.dateGuessed);
    dateText_->setVisible(!view.dateGuessed);
    if (view.dateGuessed) {
        if (dateField_->text() != date) dateField_->setText(date);
        dateField_->setAccessibleName(QStringLiteral("Match date of ") + title);
        dateField_->setEnabled(view.canEdit);
    } else {
        setLabel(dateText_, date);
    }
    setLabel(teams_, qText(view.teams));
    setLabel(source_, qText(view.source));

    kind_->setVisible(true);
    kind_->setIndex(view.kind == GameKind::scouting ? 1 : 0);
    kind_->setEnabled(view.canEdit);
    const QString teamName = view.ourTeam ? qText(*view.ourTeam) : QStringLiteral("your team");
    const QString help =
        QStringLiteral("Team: ") + teamName +
        QStringLiteral(
            " plays. Scout: two other teams, for opposition and competition dashboards.");
    if (kind_->toolTip() != help) {
        kind_->setToolTip(help);
        kind_->segment(0)->setToolTip(help);
        kind_->segment(1)->setToolTip(help);
    }
    angles_->setVisible(true);
    angles_->setEnabled(view.canEdit);
    showAngles(view);
}

void GameRow::showAngles(const RowView& view) {
    setLabel(angleWord_,
             view.angles.size() == 1 ? QStringLiteral("Angle") : QStringLiteral("Angles"));
    std::vector<std::pair<int, std::string>> angles;
    for (const RowView::Angle& a : view.angles) angles.emplace_back(a.number, a.name);
    if (angles != shownAngles_) {
        for (QCheckBox* box : angleBoxes_) delete box;
        angleBoxes_.clear();
        for (const RowView::Angle& angle : view.angles) {
            auto* box = new QCheckBox(QString::number(angle.number), stripContent_);
            const QString help = angleHelp(angle);
            box->setToolTip(help);
            box->setAccessibleName(help + QStringLiteral(", ") + accessibleName());
            box->setAccessibleDescription(statusText_);
            const int number = angle.number;
            connect(box, &QCheckBox::toggled, this,
                    [this, number](bool on) { emit angleEdited(id_, number, on); });
            stripLayout_->insertWidget(static_cast<int>(angleBoxes_.size()), box);
            angleBoxes_.push_back(box);
        }
        shownAngles_ = std::move(angles);
        // Tab goes through the boxes right after the kind switch, not after every other row.
        QWidget* before = kind_->segment(1);
        for (QCheckBox* box : angleBoxes_) {
            QWidget::setTabOrder(before, box);
            before = box;
        }
        // The strip is as tall as its boxes plus the scroll bar beneath them.
        const int boxHeight = angleBoxes_.empty() ? QFontMetrics(font()).height()
                                                  : angleBoxes_.front()->sizeHint().height();
        strip_->setFixedHeight(boxHeight + 8 + strip_->horizontalScrollBar()->sizeHint().height());
    }
    for (std::size_t i = 0; i < angleBoxes_.size(); ++i) {
        const QSignalBlocker quiet(angleBoxes_[i]);
        angleBoxes_[i]->setChecked(view.angles[i].chosen);
    }
}

namespace {

// What the status column shows for a run state other than idle (idle shows the badge).
struct RunLook {
    QString label = {};
    style::Colour colour = style::Colour::primary;
    std::optional<style::Symbol> icon = std::nullopt;
    bool caption = false;  // the pipeline's own step, in the smaller type
    std::optional<QString> note = std::nullopt;
};

RunLook runLook(const RunState& run) {
    using Case = RunState::Case;
    switch (run.state) {
        case Case::working:
            return {.label = qText(run.label), .caption = true};
        case Case::failed:
            return {.label = QStringLiteral("Failed"),
                    .colour = style::Colour::red,
                    .icon = style::Symbol::warningFill,
                    .note = qText(run.message)};
        case Case::queued:
            return {.label = QStringLiteral("Waiting"), .colour = style::Colour::secondary};
        case Case::done:
            return {.label = QStringLiteral("Uploaded"),
                    .colour = style::Colour::green,
                    .icon = style::Symbol::checkmarkCircleFill};
        case Case::stopped:
            return {.label = QStringLiteral("Stopped"), .colour = style::Colour::secondary};
        case Case::idle:
            break;
    }
    return {};
}

}  // namespace

void GameRow::showStatus(const RowView& view) {
    const RunState& run = view.run;
    const bool idle = run.is(RunState::Case::idle);
    const bool bar = run.is(RunState::Case::working) && run.fraction.has_value();
    const bool spin = run.is(RunState::Case::working) && !bar;
    std::optional<QString> note;
    style::Colour noteColour = style::Colour::secondary;

    runLine_->setVisible(!idle);
    if (idle) {
        badge_->setStatus(view.status);
        if (view.problem) {
            note = qText(*view.problem);
            noteColour = style::Colour::orange;
        }
    } else {
        const RunLook look = runLook(run);
        setLabel(runLabel_, look.label);
        style::setTextColour(runLabel_, look.colour);
        style::setFont(runLabel_, look.caption ? style::Type::caption : style::Type::body);
        // A step's words longer than the column ("Waiting for the network · trying again in
        // 30 s") take a second line rather than being cut; shorter ones keep to one.
        const int room = statusColumn_->maximumWidth();
        runLabel_->setWordWrap(QFontMetrics(runLabel_->font()).horizontalAdvance(look.label) >
                               room);
        runIcon_->setVisible(look.icon.has_value());
        if (look.icon) {
            const int size = QFontMetrics(runLabel_->font()).height() - 2;
            style::setSymbol(runIcon_, *look.icon, look.colour, size);
        }
        note = look.note;
    }
    if (bar) {
        const int value = static_cast<int>(std::clamp(*run.fraction, 0.0, 1.0) * 1000);
        if (progress_->value() != value) progress_->setValue(value);
    }
    // A game left live says so and offers its two ends in place of any note.
    const bool live = idle && view.stillLive;
    if (live) note.reset();
    // Their names say which game they act on.
    const QString title = qText(view.title);
    tryNow_->setAccessibleName(QStringLiteral("Try now: ") + title);
    endLive_->setAccessibleName(QStringLiteral("End Live: ") + title);
    stopLive_->setAccessibleName(QStringLiteral("Stop Live: ") + title);
    tryNow_->setVisible(view.canTryNow);
    endLive_->setVisible(live);
    stopLive_->setVisible(live);
    progress_->setVisible(bar);
    spinner_->setVisible(spin && !view.canTryNow);
    spinner_->setSpinning(spin && !view.canTryNow);
    badge_->setVisible(idle);
    note_->setVisible(note.has_value());
    if (note) {
        note_->setText(*note);
        style::setTextColour(note_, noteColour);
    }

    // What the column says, for a screen reader: with the row's controls, so Tab into a row
    // tells its status. A step's fraction is the bar's value, not part of the words, so that
    // each progress report is not read out again.
    QString said = idle ? qText(view.status.label()) : runLabel_->text();
    if (note)
        said +=
            (run.is(RunState::Case::failed) ? QStringLiteral(" – ") : QStringLiteral(". ")) + *note;
    showStatusText(said);
}

void GameRow::showStatusText(const QString& text) {
    if (text == statusText_) return;
    statusText_ = text;
    if (accessibleDescription() != text) setAccessibleDescription(text);
    for (QWidget* control : focusChain()) {
        if (control->accessibleDescription() != text) control->setAccessibleDescription(text);
    }
    // The control with the keyboard says its new status at once (a screen reader reads a
    // focused control's changed description).
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused)) announceDescription(focused);
}

}  // namespace ferry::ui
