/*
 * Draws a game's status as a tinted capsule sized to its label. The stored status decides the
 * words, colour and size alike, so a new one refreshes the accessible name, layout and picture
 * together.
 */
#include "ui/status_badge.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "model/qt_text.hpp"

namespace ferry::ui {

namespace {
constexpr int kSideMargin = 8;
constexpr int kEndMargin = 3;
}  // namespace

StatusBadge::StatusBadge(QWidget* parent) : QWidget(parent) {
    setFont(style::font(style::Type::caption, style::Weight::semibold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

void StatusBadge::setStatus(const GameStatus& status) {
    // An equal status ends here, with no relayout or repaint.
    if (status == status_) return;
    status_ = status;
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString StatusBadge::text() const {
    return qText(status_.label());
}

style::Colour StatusBadge::colourOf(const GameStatus& status) {
    switch (status.state) {
        case GameStatus::Case::newGame:
            return style::Colour::blue;
        case GameStatus::Case::changed:
            return style::Colour::orange;
        case GameStatus::Case::online:
            return style::Colour::green;
        case GameStatus::Case::unreadable:
        case GameStatus::Case::stillLive:
            return style::Colour::red;
        case GameStatus::Case::checking:
        case GameStatus::Case::notChecked:
            return style::Colour::secondary;
    }
    // Reached only by a value outside the cases above.
    return style::Colour::blue;
}

QSize StatusBadge::sizeHint() const {
    const QFontMetrics fm(font());
    // A label 50 pixels wide in a font 14 high gives 66 by 20.
    return {fm.horizontalAdvance(text()) + 2 * kSideMargin, fm.height() + 2 * kEndMargin};
}

void StatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tone = style::colour(colourOf(status_), palette());
    // style::colour reads the palette's active group, so the disabled look is made here.
    if (!isEnabled()) tone.setAlphaF(0.6f);
    QColor fill = tone;
    // Replaces the alpha rather than scaling it: the fill stays at 0.15 when disabled and only the
    // words fade.
    fill.setAlphaF(0.15f);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(tone);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void StatusBadge::changeEvent(QEvent* event) {
    // The size hint is measured in this font, so the layout must ask for it again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace ferry::ui
