#include "ui/run_footer.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <QShortcut>
#include <algorithm>
#include <cmath>

#include "model/app_model.hpp"
#include "model/upload_run.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

constexpr int kSpeedPickerMax = 330;
// The message stays beside the pickers while it has room for this many letters a line.
constexpr int kMessageLetters = 36;
// About the longest a run's progress says.
const QString kLongestProgress = QStringLiteral("Game 10 of 10 · 100 % · about 55 min left");

// A footer picker behind its title: the title is the picker's buddy (its mnemonic focuses
// it), and the help shows over the title as well as over the picker.
QComboBox* titledPicker(const QString& title, const QString& name, const QString& help,
                        int pickerStretch, QWidget* box) {
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new QLabel(title, box);
    auto* picker = new ShortenedComboBox(box);
    picker->setAccessibleName(name);
    // As wide as its longest entry when there is room; on a narrow window the entry shown is
    // shortened with "…" rather than cut.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(picker);
    picker->setHelp(help);
    box->setToolTip(help);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(picker, pickerStretch, Qt::AlignVCenter);
    return picker;
}

}  // namespace

QString speedLabel(Speed speed) {
    switch (speed) {
        case Speed::gentle:
            return forThisPlatform(QStringLiteral("Gentle (Mac stays responsive)"));
        case Speed::full:
            break;
    }
    return QStringLiteral("Full speed");
}

QString uploadLimitLabel(int megabytesPerSecond) {
    if (megabytesPerSecond <= 0) return QStringLiteral("No limit");
    return QString::number(megabytesPerSecond) + QStringLiteral(" MB/s");
}

RunFooter::RunFooter(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    QWidget* bar = this;
    auto* lines = new QVBoxLayout(bar);
    lines->setContentsMargins(16, 10, 16, 10);
    lines->setSpacing(6);
    line_ = new QHBoxLayout;
    line_->setSpacing(14);
    underLine_ = new QHBoxLayout;
    underLine_->setSpacing(14);
    lines->addLayout(line_);
    lines->addLayout(underLine_);
    QHBoxLayout* row = line_;

    auto* speedBox = new QWidget(bar);
    speed_ = titledPicker(QStringLiteral("Co&mpressing"), QStringLiteral("Compressing"),
                          forThisPlatform(QStringLiteral(
                              "Gentle compresses at low priority, so other work on the Mac "
                              "isn't slowed down. Full speed finishes sooner.")),
                          1, speedBox);
    for (Speed s : {Speed::gentle, Speed::full}) {
        speed_->addItem(speedLabel(s), static_cast<int>(s));
    }
    speedBox_ = speedBox;
    fitSpeedPicker();
    connect(speed_, &QComboBox::activated, this, [this](int index) {
        model_.setSpeed(static_cast<Speed>(speed_->itemData(index).toInt()));
    });
    row->addWidget(speedBox, 0, Qt::AlignVCenter);

    // Its neighbour: how much of a shared line the uploads may take.
    auto* limitBox = new QWidget(bar);
    limitBox_ = limitBox;
    limit_ = titledPicker(
        QStringLiteral("Upload s&peed"), QStringLiteral("Upload speed"),
        QStringLiteral("The most the uploads may send each second, so others sharing the line "
                       "can still use it. Changes the upload under way at once."),
        0, limitBox);
    for (int limit : kUploadLimits) limit_->addItem(uploadLimitLabel(limit), limit);
    connect(limit_, &QComboBox::activated, this,
            [this](int index) { model_.setUploadLimit(limit_->itemData(index).toInt()); });
    row->addWidget(limitBox, 0, Qt::AlignVCenter);

    // The run's words over a slim bar of its fraction. The bar is what a screen reader finds:
    // its value is the fraction and its description the words ("Game 1 of 2 · 15 % · about
    // 7 min left"). On a narrow window the words are shortened, and whole in the tooltip.
    runBox_ = new QWidget(bar);
    auto* runColumn = new QVBoxLayout(runBox_);
    runColumn->setContentsMargins(0, 0, 0, 0);
    runColumn->setSpacing(4);
    runProgress_ = new LinesLabel(1, Qt::AlignLeft, runBox_);
    runBar_ = new QProgressBar(runBox_);
    runBar_->setRange(0, 100);
    runBar_->setTextVisible(false);
    runBar_->setFixedHeight(6);
    runBar_->setAccessibleName(QStringLiteral("Upload progress"));
    runColumn->addWidget(runProgress_);
    runColumn->addWidget(runBar_);
    row->addWidget(runBox_, 0, Qt::AlignVCenter);

    message_ = new LinesLabel(2, Qt::AlignLeft, bar);
    style::setTextColour(message_, style::Colour::secondary);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(message_, 1, Qt::AlignVCenter);
    // The flexible space: it takes the width when there is no message, so the button keeps
    // its own size at the trailing edge.
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    stop_ = new QPushButton(QStringLiteral("&Stop"), bar);
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, [this] { model_.stop(); });
    upload_ = new QPushButton(bar);
    upload_->setDefault(true);
    connect(upload_, &QPushButton::clicked, this, [this] { model_.upload(); });
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    row->addWidget(upload_, 0, Qt::AlignVCenter);

    // The upload button is the window's default button. Stop takes no key: an Escape meant
    // for a pop-up must not stop an upload.
    returnKeys_ = onReturnOrEnter(this, [this] {
        if (upload_->isVisible() && upload_->isEnabled()) upload_->click();
    });

    // Each part of the footer follows what it shows: a progress report moves the fraction
    // alone, a tick the upload button alone.
    connect(&model_, &AppModel::speedChanged, this, &RunFooter::showSpeeds);
    connect(&model_, &AppModel::uploadLimitChanged, this, &RunFooter::showSpeeds);
    connect(&model_, &AppModel::runProgressChanged, this, &RunFooter::showProgress);
    connect(&model_, &AppModel::uploadingChanged, this, [this] {
        const bool onStop = stop_->hasFocus();
        QWidget* before = window()->focusWidget();
        showProgress();
        showButtons();
        if (model_.uploading()) {
            // The control that started the run is hidden now: the keyboard goes on from Stop.
            beforeRun_ = before != upload_ && before != stop_ ? before : nullptr;
            if (!before || before == upload_ || !before->isEnabled() || !before->isVisible())
                stop_->setFocus(Qt::OtherFocusReason);
        } else if (onStop || !window()->focusWidget()) {
            // Stop is gone: the keyboard goes back to where it was, or to the upload button,
            // rather than to whatever Tab would reach next (the team picker).
            focusBack(beforeRun_);
        }
    });
    connect(&model_.list(), &GameList::readyCountChanged, this, &RunFooter::showButtons);
    // A failed team list stands in the content area with its Try Again; the message line
    // follows what the content area shows.
    connect(&model_, &AppModel::messageChanged, this, &RunFooter::showMessage);
    connect(&model_, &AppModel::contentChanged, this, &RunFooter::showMessage);
    showSpeeds();
    showProgress();
    showMessage();
    showButtons();
}

void RunFooter::setReturnKeyEnabled(bool enabled) {
    for (QShortcut* key : returnKeys_) key->setEnabled(enabled);
}

void RunFooter::showSpeeds() {
    const int index = speed_->findData(static_cast<int>(model_.speed()));
    if (speed_->currentIndex() != index) speed_->setCurrentIndex(index);
    const int limit = limit_->findData(model_.uploadLimit());
    if (limit_->currentIndex() != limit) limit_->setCurrentIndex(limit);
}

void RunFooter::focusBack(QWidget* before) {
    for (QWidget* candidate :
         {before, static_cast<QWidget*>(upload_), static_cast<QWidget*>(speed_)}) {
        if (candidate && candidate->isVisible() && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void RunFooter::showProgress() {
    const QString progress = model_.runProgressText();
    if (runBox_->isHidden() != progress.isEmpty()) {
        runBox_->setVisible(!progress.isEmpty());
        arrange(width());
    }
    runProgress_->setText(progress);
    const auto run = model_.runProgress();
    // Rounded down, as the words are: 100 only when everything is done.
    const int value =
        run ? static_cast<int>(std::floor(std::clamp(run->fraction, 0.0, 1.0) * 100)) : 0;
    if (runBar_->value() != value) runBar_->setValue(value);
    if (runBar_->accessibleDescription() != progress) runBar_->setAccessibleDescription(progress);
}

void RunFooter::showMessage() {
    const auto& message = model_.message();
    const bool inContent = message && model_.contentMessage() == message;
    // Its lines are kept by the footer's height (holdHeight), so it may come and go.
    const QString text = inContent ? QString() : message.value_or(QString());
    message_->setVisible(!text.isEmpty());
    message_->setText(text);
}

void RunFooter::showButtons() {
    const bool uploading = model_.uploading();
    const int ready = model_.list().readyCount();
    // The one going is hidden first: for a moment both would make the footer too wide for
    // a narrow window, and a window grows to what its content needs.
    (uploading ? upload_ : stop_)->setVisible(false);
    (uploading ? stop_ : upload_)->setVisible(true);
    upload_->setText(QStringLiteral("&") + qText(uploadButtonTitle(ready)));
    upload_->setEnabled(ready > 0);
}

void RunFooter::fitSpeedPicker() {
    // At most 330 points, unless the words need more at this font to show whole.
    speedBox_->setMaximumWidth(
        std::max(style::scaled(kSpeedPickerMax), speedBox_->sizeHint().width()));
}

QSize RunFooter::minimumSizeHint() const {
    // The least is with the message under the pickers: the window may always narrow to it.
    QSize least = QWidget::minimumSizeHint();
    if (!wrapped_) {
        int words = message_->minimumSizeHint().width() + line_->spacing();
        if (!runBox_->isHidden()) words += runBox_->minimumSizeHint().width() + line_->spacing();
        least.setWidth(least.width() - words);
    }
    return least;
}

void RunFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width());
}

void RunFooter::arrange(int width) {
    // The message keeps its place between the pickers and the button while it has room for
    // a few words a line; on a narrower window it takes the whole width under them.
    const QMargins margins = layout()->contentsMargins();
    const int spacing = line_->spacing();
    const QFontMetrics fm(message_->font());
    int whole = margins.left() + margins.right() + speedBox_->minimumSizeHint().width() +
                limitBox_->sizeHint().width() + fm.averageCharWidth() * kMessageLetters +
                std::max(upload_->sizeHint().width(), stop_->sizeHint().width()) + 3 * spacing;
    // Room for a run's words whether one is under way or not, so a run starting or ending
    // never rearranges the footer.
    whole += fm.horizontalAdvance(kLongestProgress) + spacing;
    const bool wrap = width > 0 && width < whole;
    if (wrap == wrapped_) {
        holdHeight();
        return;
    }
    wrapped_ = wrap;
    // The run's progress goes with the message: both are words that need the width.
    if (wrap) {
        line_->removeWidget(runBox_);
        line_->removeWidget(message_);
        underLine_->addWidget(runBox_, 0, Qt::AlignTop);
        underLine_->addWidget(message_, 1, Qt::AlignTop);
    } else {
        underLine_->removeWidget(runBox_);
        underLine_->removeWidget(message_);
        line_->insertWidget(line_->indexOf(limitBox_) + 1, runBox_, 0, Qt::AlignVCenter);
        line_->insertWidget(line_->indexOf(runBox_) + 1, message_, 1, Qt::AlignVCenter);
    }
    holdHeight();
}

void RunFooter::holdHeight() {
    // As tall as with a message of two lines and a run's progress, whether they are there or
    // not: words coming and going (a stop's message) never move the list above.
    const QMargins margins = layout()->contentsMargins();
    const int lines = 2 * QFontMetrics(message_->font()).lineSpacing();
    const int controls = std::max({speedBox_->sizeHint().height(), limitBox_->sizeHint().height(),
                                   upload_->sizeHint().height(), stop_->sizeHint().height()});
    const int run = runBox_->sizeHint().height();
    const int words = std::max(lines, run);
    const int height =
        margins.top() + margins.bottom() +
        (wrapped_ ? controls + layout()->spacing() + words : std::max(controls, words));
    if (minimumHeight() != height) setMinimumHeight(height);
}

void RunFooter::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitSpeedPicker();
        holdHeight();
    }
    QWidget::changeEvent(event);
}

void RunFooter::showEvent(QShowEvent* event) {
    fitSpeedPicker();
    holdHeight();
    QWidget::showEvent(event);
}

}  // namespace ferry::ui
