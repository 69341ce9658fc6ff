#include "ui/run_footer.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

#include "model/app_model.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

constexpr int kSpeedPickerMax = 330;

// A footer picker behind its title: the title is the picker's buddy (its mnemonic focuses
// it), and the help shows over the title as well as over the picker.
QComboBox* titledPicker(const QString& title, const QString& name, const QString& help,
                        int pickerStretch, QWidget* box) {
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new QLabel(title, box);
    auto* picker = new QComboBox(box);
    picker->setAccessibleName(name);
    // Never narrower than its longest entry, whatever the font.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(picker);
    picker->setToolTip(help);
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
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(14);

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
    limit_ = titledPicker(
        QStringLiteral("Upload s&peed"), QStringLiteral("Upload speed"),
        QStringLiteral("The most the uploads may send each second, so others sharing the line "
                       "can still use it. Changes the upload under way at once."),
        0, limitBox);
    for (int limit : kUploadLimits) limit_->addItem(uploadLimitLabel(limit), limit);
    connect(limit_, &QComboBox::activated, this,
            [this](int index) { model_.setUploadLimit(limit_->itemData(index).toInt()); });
    row->addWidget(limitBox, 0, Qt::AlignVCenter);

    // With the time left it is the footer's longest text: on a narrow window it takes a
    // second line rather than pushing Stop off the edge.
    runProgress_ = new LinesLabel(2, Qt::AlignLeft, bar);
    runProgress_->setAccessibleName(QStringLiteral("Upload progress"));
    row->addWidget(runProgress_, 0, Qt::AlignVCenter);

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
        showProgress();
        showButtons();
        // The control that started the run is hidden now: the keyboard goes on from Stop.
        if (model_.uploading()) stop_->setFocus(Qt::OtherFocusReason);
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

void RunFooter::showProgress() {
    const QString progress = model_.runProgressText();
    runProgress_->setVisible(!progress.isEmpty());
    runProgress_->setText(progress);
}

void RunFooter::showMessage() {
    const auto& message = model_.message();
    const bool inContent = message && model_.contentMessage() == message;
    message_->setVisible(message.has_value() && !inContent);
    message_->setText(message.value_or(QString()));
}

void RunFooter::showButtons() {
    const bool uploading = model_.uploading();
    const int ready = model_.list().readyCount();
    stop_->setVisible(uploading);
    upload_->setVisible(!uploading);
    upload_->setText(QStringLiteral("&") + qText(uploadButtonTitle(ready)));
    upload_->setEnabled(ready > 0);
}

void RunFooter::fitSpeedPicker() {
    // At most 330 points, unless the words need more at this font to show whole.
    speedBox_->setMaximumWidth(
        std::max(style::scaled(kSpeedPickerMax), speedBox_->sizeHint().width()));
}

void RunFooter::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitSpeedPicker();
    QWidget::changeEvent(event);
}

void RunFooter::showEvent(QShowEvent* event) {
    fitSpeedPicker();
    QWidget::showEvent(event);
}

}  // namespace ferry::ui
