/*
 * Draws a red-tinted strip for the game being coded live, or for one an earlier launch left live
 * online. The constructor builds the widgets once and ends in showLive, which reads both states
 * from the model and sets visibility, texts and buttons from them. Nothing here connects to a
 * change signal, so showLive has to be called again whenever either state changes. Clicks go
 * straight to the model and alter nothing in the banner themselves.
 */
#include "ui/live_banner.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <chrono>

#include "model/app_model.hpp"
#include "model/async.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace ferry::ui {

namespace {

// The locale's long time format has seconds; its time-zone part is dropped, as the status
// line names a time of day only.
QString timeOfDay(std::chrono::system_clock::time_point when) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms).time();
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Matches a run of t, bracketed or not, with the spaces around it. "HH:mm:ss (t)" becomes
    // "HH:mm:ss " and is then trimmed to "HH:mm:ss"; the single space put back keeps neighbours
    // apart when the zone stands in the middle.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?\\s*"));
    format = format.replace(zone, QStringLiteral(" ")).trimmed();
    // A locale whose long format has no seconds gets a fixed 24-hour one, so that two reads within
    // the same minute still show different times.
    if (!format.contains(QLatin1Char('s'))) format = QStringLiteral("HH:mm:ss");
    return locale.toString(time, format);
}

class Dot : public QWidget {
  public:
    explicit Dot(QWidget* parent) : QWidget(parent) {
        setFixedSize(style::kBannerDot, style::kBannerDot);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(style::colour(style::Colour::red, palette()));
        painter.drawEllipse(QRectF(rect()));
    }
};

}  // namespace

// The order of the tests matters: ending wins even when a read time exists, and without a read
// time the counts are not shown. With 1 code and 3 sent the line starts "1 code · 3 changes sent".
QString liveStatusLine(const LiveStatus& live) {
    if (live.ending) return QStringLiteral("Finishing…");
    if (live.lastRead) {
        // "1 code", "1 change": a game just begun reads right too.
        return QStringLiteral("%1 %2 · %3 %4 sent · read %5 · the video uploads at End Live")
            .arg(live.codes)
            .arg(live.codes == 1 ? QStringLiteral("code") : QStringLiteral("codes"))
            .arg(live.sent)
            .arg(live.sent == 1 ? QStringLiteral("change") : QStringLiteral("changes"))
            .arg(timeOfDay(*live.lastRead));
    }
    return QStringLiteral("Getting ready…");
}

LiveBanner::LiveBanner(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    row->setContentsMargins(16, 10, 16, 10);
    dot_ = new Dot(this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    live_ = new QLabel(QStringLiteral("LIVE"), this);
    style::setFont(live_, style::Type::headline);
    style::setTextColour(live_, style::Colour::red);
    row->addWidget(live_, 0, Qt::AlignVCenter);

    auto* lines = new QWidget(this);
    auto* stack = new QVBoxLayout(lines);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    title_ = new ElidedLabel(Qt::ElideRight, lines);
    status_ = new QLabel(lines);
    style::setFont(status_, style::Type::caption);
    style::setTextColour(status_, style::Colour::secondary);
    note_ = new LinesLabel(2, Qt::AlignLeft, lines);
    style::setFont(note_, style::Type::caption);
    style::setTextColour(note_, style::Colour::orange);
    note_->setReservedLines(2);
    stack->addWidget(title_);
    stack->addWidget(status_);
    stack->addWidget(note_);
    // The stretch of 1 gives the texts all the spare width, which keeps the buttons at the right
    // edge.
    row->addWidget(lines, 1, Qt::AlignVCenter);

    end_ = new QPushButton(QStringLiteral("&End Live"), this);
    // The same button serves a running game and a left-over one.
    connect(end_, &QPushButton::clicked, this, [this] { model_.endLive(); });
    row->addWidget(end_, 0, Qt::AlignVCenter);
    stop_ = new QPushButton(QStringLiteral("&Stop Live"), this);
    connect(stop_, &QPushButton::clicked, this, [this] { launch(model_.stopLiveLeft()); });
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    showLive();
}

// A running game takes precedence: if both states are set, the left-over one is ignored and Stop
// Live stays hidden.
void LiveBanner::showLive() {
    const auto& live = model_.live();
    const auto& left = model_.liveLeft();
    setVisible(live || left);
    stop_->setVisible(!live && left);
    if (!live && left) {
        title_->setText(qText(Package::titleOf(left->package)));
        status_->setText(QStringLiteral(
            "Still live online · End Live finishes its codes and uploads the video"));
        note_->setVisible(false);
        // Needed because an earlier game that was ending may have left the button disabled.
        end_->setEnabled(true);
        return;
    }
    if (!live) return;
    title_->setText(qText(live->title));
    status_->setText(liveStatusLine(*live));
    // The note's two lines are kept while live, so a note coming or going moves nothing.
    note_->setText(qText(live->note.value_or(std::string())));
    // Once ending has begun, a second click can't ask for it again.
    end_->setEnabled(!live->ending);
}

void LiveBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so it follows a palette change.
    QColor wash = style::colour(style::Colour::red, palette());
    wash.setAlphaF(0.08f);
    painter.fillRect(rect(), wash);
}

}  // namespace ferry::ui
