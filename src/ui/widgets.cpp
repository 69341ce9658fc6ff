/*
 * Draws the small shared controls by hand where the stock Qt ones would clip their text, and
 * adapts wording to the platform. The shortening classes share one pattern: measure the text with
 * the current font, compare it with the width at hand, draw an elided copy and leave the widget's
 * own text whole for size hints and assistive tools. Size, font and content changes therefore have
 * to reach the code that refreshes tooltips, held heights or cached lines. LinesLabel is the most
 * involved: its heights, tooltip and painting all read one cached line breaking. The remaining
 * widgets paint from the palette and keep little state, such as a timer step or which segment is
 * checked.
 */
#include "ui/widgets.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QShortcut>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "ui/style.hpp"

namespace ferry::ui {

QString thisMachine() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Mac");
#else
    return QStringLiteral("computer");
#endif
}

QString forThisPlatform(const QString& text) {
    // Built once and reused by later calls. The word boundaries leave longer words alone, so
    // "Macro" is not touched.
    static const QRegularExpression mac(QStringLiteral("\\bMac\\b"));
    QString out = text;
    return out.replace(mac, thisMachine());
}

QString withoutMnemonic(const QString& title) {
    QString plain;
    plain.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        // Skips the mark and copies whatever follows it, so a doubled mark yields one: "Save &&
        // Quit" becomes "Save & Quit". An '&' at the very end has nothing after it and is kept.
        if (title[i] == QLatin1Char('&') && i + 1 < title.size()) ++i;
        plain += title[i];
    }
    return plain;
}

// Each shortcut is a child of `owner`, which deletes it; the returned pointers are only for
// switching them on and off and must not outlive `owner`.
std::vector<QShortcut*> onReturnOrEnter(QWidget* owner, std::function<void()> action) {
    std::vector<QShortcut*> shortcuts;
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), owner);
        shortcut->setContext(Qt::WindowShortcut);
        // `action` is copied into each connection, so the two keys run separate copies. With
        // `owner` as the context object, the connections end when it is destroyed.
        QObject::connect(shortcut, &QShortcut::activated, owner, action);
        shortcuts.push_back(shortcut);
    }
    return shortcuts;
}

namespace {
// One listener for the whole process, created on first use. Both functions below reach it through
// this reference.
std::function<void(QWidget*)>& announcementListener() {
    static std::function<void(QWidget*)> listener;
    return listener;
}
}  // namespace

void announceDescription(QWidget* control) {
    QAccessibleEvent changed(control, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    // The test is needed because calling an empty std::function throws.
    if (announcementListener()) announcementListener()(control);
}

// Replaces the previous listener rather than adding to it; passing an empty function turns
// listening off.
void listenToAnnouncements(std::function<void(QWidget*)> listener) {
    announcementListener() = std::move(listener);
}

// --- ElidedLabel ---------------------------------------------------------------------------

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// QLabel::setText is not virtual, so this version runs only when called through an ElidedLabel.
// The early return spares the layout a pass when the same text is set again.
void ElidedLabel::setText(const QString& text) {
    if (text == QLabel::text()) return;
    QLabel::setText(text);
    updateGeometry();
    update();
}

// Kept in this class's own field because paintEvent() draws the text itself and reads the
// alignment from there, not from QLabel.
void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // The smaller of the whole text and six ellipses. A short text such as "OK" thus asks for no
    // more than it needs, while a long one can be squeezed to six ellipses' width.
    return {
        std::min(fm.horizontalAdvance(text()) + 2, fm.horizontalAdvance(QStringLiteral("…")) * 6),
        fm.height()};
}

QString ElidedLabel::shownText() const {
    return QFontMetrics(font()).elidedText(text(), mode_, width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Picks the Active or Disabled group explicitly, so the text does not change colour when its
    // window merely loses focus.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, shownText());
}

void ElidedLabel::changeEvent(QEvent* event) {
    // Both size hints are measured with the font, so the layout has to ask for them again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QLabel::changeEvent(event);
}

// --- ShortenedButton -----------------------------------------------------------------------

namespace {

QString mnemonicFree(const QString& title) {
    return withoutMnemonic(title);
}

}  // namespace

ShortenedButton::ShortenedButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {}

void ShortenedButton::setHelp(const QString& help) {
    help_ = help;
    showWholeInTooltip();
}

void ShortenedButton::setShortening(bool allowed) {
    if (allowed == shortening_) return;
    shortening_ = allowed;
    updateGeometry();
}

// Takes the full size hint and subtracts only the part of the title that may go, so the frame and
// padding keep their room. With a hint of 100, a title of 70 and a kept part of 30, the cut is 40
// and the result is 60 wide. A title shorter than its kept part gives a negative cut, and the
// whole width stands.
QSize ShortenedButton::shortestSize() const {
    const QSize whole = sizeHint();
    if (text().isEmpty()) return whole;
    const QFontMetrics fm(font());
    const QString title = mnemonicFree(text());
    // Three letters and the ellipsis, or the whole title when that is shorter.
    const int keep = fm.horizontalAdvance(title.left(3) + QChar(0x2026));
    const int cut = fm.horizontalAdvance(title) - keep;
    return {cut > 0 ? whole.width() - cut : whole.width(), whole.height()};
}

// With shortening off, the minimum equals the size hint, so a layout honouring minimum sizes
// squeezes other widgets first.
QSize ShortenedButton::minimumSizeHint() const {
    return shortening_ ? shortestSize() : sizeHint();
}

int ShortenedButton::textRoom() const {
    // What the title may take: the button less what its whole title leaves around the text.
    const QFontMetrics fm(font());
    // With a hint of 100 and a title of 70, 30 goes to the surroundings, so a button 80 wide
    // leaves 50 for text. The result is negative when the button is narrower than those
    // surroundings, which is why callers clamp it at 0.
    return width() - (sizeHint().width() - fm.horizontalAdvance(mnemonicFree(text())));
}

QString ShortenedButton::shownText() const {
    const QFontMetrics fm(font());
    const QString title = mnemonicFree(text());
    if (width() >= sizeHint().width()) return title;
    return fm.elidedText(title, Qt::ElideRight, std::max(0, textRoom()));
}

// Rebuilds the tooltip from the current width: the help alone while the title fits, else the whole
// title with the help on a line below. It depends on the size hint, so it must run again whenever
// the width, font, style or help changes.
void ShortenedButton::showWholeInTooltip() {
    const bool cut = width() < sizeHint().width();
    QString tip = help_;
    if (cut)
        tip = help_.isEmpty() ? mnemonicFree(text())
                              : mnemonicFree(text()) + QStringLiteral("\n") + help_;
    if (toolTip() != tip) setToolTip(tip);
    // Also publishes the drawn title as a dynamic property, which can be read through QObject
    // without knowing this class.
    setProperty("ferryShownText", shownText());
}

void ShortenedButton::paintEvent(QPaintEvent* event) {
    // At full width the standard painting is right as it is; the code below handles only the
    // narrow case.
    if (width() >= sizeHint().width()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The mnemonic's letter is kept underlined while it is still shown.
    const QFontMetrics fm(font());
    // Only the style option's copy of the text is shortened. Changing text() instead would shrink
    // the size hint, and with it the test for whether the title fits.
    option.text =
        fm.elidedText(text(), Qt::ElideRight, std::max(0, textRoom()), Qt::TextShowMnemonic);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void ShortenedButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    showWholeInTooltip();
}

void ShortenedButton::changeEvent(QEvent* event) {
    // The base class handles the change first, so that the size hint read afterwards matches the
    // new font or style.
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        showWholeInTooltip();
}

// --- ShortenedComboBox ---------------------------------------------------------------------

ShortenedComboBox::ShortenedComboBox(QWidget* parent) : QComboBox(parent) {
    // Whether the text is cut depends on the entry shown, so another choice can change the tooltip
    // at an unchanged width.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { showWholeInTooltip(); });
}

void ShortenedComboBox::setHelp(const QString& help) {
    help_ = help;
    showWholeInTooltip();
}

// Subtracts from the size hint what the longest entry takes beyond eight average characters. With
// a hint of 200, a longest entry of 150 and an average character of 7, 56 is kept, 94 goes and the
// minimum is 106. All entries are measured, not just the current one, so choosing another does not
// move the minimum. An empty list keeps the whole hint.
QSize ShortenedComboBox::minimumSizeHint() const {
    const QSize whole = sizeHint();
    const QFontMetrics fm(font());
    const int longest = [&] {
        int most = 0;
        for (int i = 0; i < count(); ++i) most = std::max(most, fm.horizontalAdvance(itemText(i)));
        return most;
    }();
    const int keep = fm.averageCharWidth() * 8;
    return {longest > keep ? whole.width() - (longest - keep) : whole.width(), whole.height()};
}

int ShortenedComboBox::textRoom() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Asks the style for the text field's rectangle, since the room taken by the frame and arrow
    // differs between styles.
    return style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
        .width();
}

QString ShortenedComboBox::shownText() const {
    const QFontMetrics fm(font());
    // Either test is enough: a box narrower than its hint may still have room for a short current
    // entry, as the hint allows for longer ones.
    if (width() >= sizeHint().width() || fm.horizontalAdvance(currentText()) <= textRoom())
        return currentText();
    return fm.elidedText(currentText(), Qt::ElideRight, textRoom());
}

void ShortenedComboBox::showWholeInTooltip() {
    const bool cut = shownText() != currentText();
    const QString tip = cut ? currentText() + QStringLiteral("\n") + help_ : help_;
    if (toolTip() != tip) setToolTip(tip);
    setProperty("ferryShownText", shownText());
}

void ShortenedComboBox::paintEvent(QPaintEvent* event) {
    if (shownText() == currentText()) {
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and arrow are drawn first and the label on top; in the other order the frame could
    // cover the text.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ShortenedComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    showWholeInTooltip();
}

// --- LinesLabel ----------------------------------------------------------------------------

LinesLabel::LinesLabel(int maxLines, Qt::Alignment alignment, QWidget* parent)
    : QLabel(parent), maxLines_(maxLines), alignment_(alignment) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LinesLabel::setText(const QString& text) {
    if (text == QLabel::text()) return;
    QLabel::setText(text);
    // Comes before updateGeometry(), so the layout already finds the new minimum height when it
    // asks again.
    holdHeight();
    updateGeometry();
    update();
}

void LinesLabel::holdHeight() {
    // Without a width there is nothing to break lines against; resizeEvent() calls here again once
    // the label has one.
    if (width() <= 0) return;
    showWholeWhenCut();
    const int needed = heightForWidth(width());
    // Setting a minimum height can cause another resize, which leads back here. The height depends
    // on the width alone, so the second pass finds it unchanged and the cycle ends.
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void LinesLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    holdHeight();
}

namespace {

// A hyphen between two letters or digits ("YYYY-MM-DD", "2024-03-15") is not a place to break
// a line: a word joiner after it says so. Joiners take no width and draw nothing.
QString keptWhole(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == QLatin1Char('-') && i > 0 && i + 1 < text.size() &&
            text[i - 1].isLetterOrNumber() && text[i + 1].isLetterOrNumber()) {
            // U+2060 is the word joiner. breakLines() takes these out again before handing back
            // its lines.
            out += QChar(0x2060);
        }
    }
    return out;
}

}  // namespace

QStringList LinesLabel::linesAt(int width) const {
    return breakLines(width, nullptr);
}

// Lays out one line at a time: each pass fits as much of `rest` as the width allows, stores it and
// carries on with what remains. `cut` may be null; otherwise it is set on every path, including
// the early return for empty text or no width.
QStringList LinesLabel::breakLines(int width, bool* cut) const {
    QStringList lines;
    if (cut) *cut = false;
    if (text().isEmpty() || width <= 0) return lines;
    const QFontMetrics fm(font());
    QString rest = keptWhole(text());
    while (!rest.isEmpty()) {
        QTextLayout layout(rest, font());
        QTextOption option;
        // Breaks at words where possible, but a single word wider than the label is split rather
        // than running over the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        layout.endLayout();
        const int length = line.textLength();
        // With a limit of 2 and one line already stored, 1 + 1 == 2 marks this pass as the last. A
        // limit of 0 leaves this false throughout.
        const bool last = maxLines_ > 0 && lines.size() + 1 == maxLines_;
        if (last && length < rest.size()) {
            // Elides all that remains, not just the piece that fitted, so the ellipsis stands for
            // the rest. simplified() turns hard breaks into spaces, since this must be a single
            // line.
            lines << fm.elidedText(rest.simplified(), Qt::ElideRight, width);
            if (cut) *cut = true;
            break;
        }
        QString piece = rest.left(length);
        // A hard line break ends the line; the break itself is not drawn.
        const auto breakAt = piece.indexOf(QLatin1Char('\n'));
        if (breakAt >= 0) {
            // Drops the break and puts the text after it back in `rest`: "one\ntwo" stores "one"
            // and continues with "two". Two breaks in a row store an empty line, which keeps its
            // height when drawn.
            lines << piece.left(breakAt);
            rest = rest.mid(breakAt + 1);
            continue;
        }
        lines << piece.trimmed();
        // Moves on by at least one character, so the loop ends even if the layout fits none.
        rest = rest.mid(std::max<qsizetype>(length, 1));
    }
    for (QString& line : lines) line.remove(QChar(0x2060));
    return lines;
}

bool LinesLabel::cutAt(int width) const {
    // Called for its side effect: cachedCut_ describes the last width broken, so the cache must be
    // brought to `width` before it is read.
    linesCached(width);
    return cachedCut_;
}

void LinesLabel::showWholeWhenCut() {
    // What does not fit is still there to read: in the tooltip, and for a screen reader in the
    // description (the name is the whole text already).
    const QString whole = cutAt(width()) ? text() : QString();
    // The label owns its tooltip and accessible description: when nothing is cut both are cleared,
    // and values set from outside are replaced the next time this runs.
    if (toolTip() != whole) setToolTip(whole);
    if (accessibleDescription() != whole) setAccessibleDescription(whole);
}

// Holds a single entry, so asking for another width replaces it. The returned reference shows the
// new lines from then on; copy it if it must survive another call.
const QStringList& LinesLabel::linesCached(int width) const {
    if (width != cachedWidth_ || text() != cachedText_) {
        cachedLines_ = breakLines(width, &cachedCut_);
        cachedWidth_ = width;
        cachedText_ = text();
    }
    return cachedLines_;
}

void LinesLabel::setReservedLines(int lines) {
    reservedLines_ = lines;
    holdHeight();
    updateGeometry();
}

int LinesLabel::heightForWidth(int width) const {
    // The larger of the two counts wins: one line of text with two reserved, at a spacing of 16,
    // gives 32. Empty text with nothing reserved gives 0.
    const auto count = std::max<qsizetype>(linesCached(width).size(), reservedLines_);
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

QSize LinesLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const int natural = fm.horizontalAdvance(text()) + 2;
    // Prefers a single line up to 60 average characters wide; longer text is wrapped at that width
    // and the height follows from it.
    const int width = std::min(natural, fm.averageCharWidth() * 60);
    return {width, heightForWidth(width)};
}

QSize LinesLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    const int width = std::min(fm.horizontalAdvance(text()) + 2, fm.averageCharWidth() * 12);
    // A floor of one line for text, or of the reserved lines. The height the wrapped text really
    // needs is held separately by holdHeight().
    return {width, text().isEmpty() ? reservedLines_ * fm.lineSpacing()
                                    : std::max(1, reservedLines_) * fm.lineSpacing()};
}

void LinesLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics fm(font());
    int y = 0;
    for (const QString& line : linesCached(width())) {
        const QRect box(0, y, width(), fm.lineSpacing());
        // Only the horizontal part of the alignment is used, because lines are stacked from the
        // top. Each box is one line spacing high, which matches the height heightForWidth()
        // reports.
        painter.drawText(box,
                         static_cast<int>(alignment_ & Qt::AlignHorizontal_Mask) |
                             Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        y += fm.lineSpacing();
    }
}

void LinesLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The font is not part of the cache key, so the width is set to a value no laid-out label
        // has, which forces a new breaking. This must precede holdHeight(), which would otherwise
        // measure the old lines.
        cachedWidth_ = -1;
        holdHeight();
        updateGeometry();
    }
    QLabel::changeEvent(event);
}

// --- Divider -------------------------------------------------------------------------------

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor text = palette().color(QPalette::WindowText);
    QColor line = palette().color(QPalette::Window);
    // Mixes 85% window colour with 15% text colour, so the line stands out in either theme: a
    // channel of 0.9 with text at 0.1 gives 0.78, and 0.2 with text at 1.0 gives 0.32.
    line = QColor::fromRgbF(line.redF() * 0.85f + text.redF() * 0.15f,
                            line.greenF() * 0.85f + text.greenF() * 0.15f,
                            line.blueF() * 0.85f + text.blueF() * 0.15f);
    painter.fillRect(rect(), line);
}

// --- Spinner -------------------------------------------------------------------------------

Spinner::Spinner(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    // Twelve steps of 80 ms make one turn in just under a second.
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
    setAccessibleName(QStringLiteral("Progress"));
}

void Spinner::setSpinning(bool spinning) {
    if (spinning == spinning_) return;
    spinning_ = spinning;
    updateTimer();
    update();
}

QSize Spinner::sizeHint() const {
    return {diameter_, diameter_};
}

// The one place that starts or stops the timer. It runs only while spinning is asked for and the
// widget is visible, so each change to either condition has to come through here. The step is not
// reset, so the spinner resumes where it stopped.
void Spinner::updateTimer() {
    if (spinning_ && isVisible()) {
        timer_->start();
    } else {
        timer_->stop();
    }
}

void Spinner::showEvent(QShowEvent* event) {
    updateTimer();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    updateTimer();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    // The fixed size stays in the layout; the update() in setSpinning() is what wipes the last
    // frame after a stop.
    if (!spinning_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = diameter_ / 2.0 - 0.5;
    const double inner = outer * 0.45;
    QColor colour = style::colour(style::Colour::secondary, palette());
    QPen pen;
    // A diameter of 16 gives a pen of about 1.8; below 13.5 the floor of 1.5 applies.
    pen.setWidthF(std::max(1.5, diameter_ / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        const int age = (step_ - i + 12) % 12;
        // At step 2, spoke 1 has age 1 and spoke 3 has age (2 - 3 + 12) % 12 = 11. Opacity runs
        // from 1.0 at age 0 down to about 0.15 at age 11, so the faintest spoke still shows.
        colour.setAlphaF(static_cast<float>(1.0 - age / 13.0));
        pen.setColor(colour);
        painter.setPen(pen);
        // Spokes are 30 degrees apart, starting at the top and going clockwise because y grows
        // downwards: spoke 3 points right.
        const double angle = i * M_PI / 6.0;
        painter.drawLine(QPointF(std::sin(angle) * inner, -std::cos(angle) * inner),
                         QPointF(std::sin(angle) * outer, -std::cos(angle) * outer));
    }
}

// --- SegmentedControl ------------------------------------------------------------------------

Segment::Segment(const QString& text, bool first, bool last, QWidget* parent)
    : QAbstractButton(parent), first_(first), last_(last) {
    setText(text);
    setCheckable(true);
    // Auto-exclusion works among buttons with the same parent: checking one unchecks the other,
    // and a click cannot leave both unchecked. Both segments must therefore stay children of one
    // SegmentedControl.
    setAutoExclusive(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Segment::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 20, fm.height() + 10};
}

void Segment::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // The half-pixel inset keeps the one-pixel border inside the widget. It is left out on the
    // inner side so that the two segments meet without a gap.
    const QRectF box = QRectF(rect()).adjusted(first_ ? 0.5 : 0, 0.5, last_ ? -0.5 : 0, -0.5);
    const double radius = 5.0;

    // The pill: rounded only on the outer ends, so two segments read as one control.
    QPainterPath shape;
    // The rectangles added below overlap the rounded one. Under the default odd-even rule the
    // overlap would turn into a hole.
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(box, radius, radius);
    // A rectangle over the left half squares off the left corners; the next line does the same on
    // the right.
    if (!first_) shape.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
    if (!last_) shape.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
    // Merges the overlapping parts into one outline, so that the border is not also drawn along
    // their inner edges.
    shape = shape.simplified();

    const style::SegmentColours colours =
        style::segmentColours(pal, isChecked(), isEnabled(), isDown());
    painter.fillPath(shape, colours.fill);
    painter.setPen(QPen(colours.border, 1.0));
    painter.drawPath(shape);

    painter.setPen(colours.ink);
    QFont f = font();
    if (isChecked()) f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        // On the selected segment the accent is its fill: the ring is drawn in its ink, inside.
        QPen ring(isChecked() ? colours.ink : pal.color(QPalette::Highlight), 2.0);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), radius - 2, radius - 2);
    }
}

SegmentedControl::SegmentedControl(const QString& first, const QString& second, QWidget* parent)
    : QWidget(parent),
      first_(new Segment(first, true, false, this)),
      second_(new Segment(second, false, true, this)) {
    // Checked before the signals are connected, so followChoice() has to be called by hand below
    // to set the first Tab stop.
    first_->setChecked(true);
    // One Tab stop, at the chosen segment; the arrow keys move to the other one.
    for (Segment* segment : {first_, second_}) {
        connect(segment, &QAbstractButton::toggled, this, [this] { followChoice(); });
    }
    followChoice();
    // clicked() is not sent when code calls setChecked(), which is what keeps setIndex() silent. A
    // click on the segment already chosen does emit chosen() again.
    connect(first_, &QAbstractButton::clicked, this, [this] { emit chosen(0); });
    connect(second_, &QAbstractButton::clicked, this, [this] { emit chosen(1); });
    setFixedHeight(std::max(first_->sizeHint().height(), second_->sizeHint().height()));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::resizeEvent(QResizeEvent*) {
    const int half = width() / 2;
    first_->setGeometry(0, 0, half, height());
    // The second segment takes the odd pixel: a width of 101 is split into 50 and 51.
    second_->setGeometry(half, 0, width() - half, height());
}

void SegmentedControl::followChoice() {
    for (Segment* segment : {first_, second_}) {
        // ClickFocus leaves the unchosen segment out of the Tab order while a click can still
        // focus it.
        segment->setFocusPolicy(segment->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

int SegmentedControl::index() const {
    return second_->isChecked() ? 1 : 0;
}

// Any index other than 1 chooses the first segment. The other is unchecked by auto-exclusion, and
// toggled() then moves the Tab stop.
void SegmentedControl::setIndex(int index) {
    (index == 1 ? second_ : first_)->setChecked(true);
}

// --- InsetSection --------------------------------------------------------------------------

namespace {

// Screen readers hear the games list as a list of games, each named by its title.
QAccessibleInterface* listAccessible(const QString& key, QObject* object) {
    // Qt passes the class name as `key`. Returning null lets it go on to its other factories, so
    // widgets not named here keep their usual interface.
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    // These are plain strings: renaming a class or its namespace without changing them here loses
    // the role with no compile error.
    if (key == QLatin1String("ferry::ui::GameRow") || key == QLatin1String("ferry::ui::OnlineRow"))
        return new QAccessibleWidget(widget, QAccessible::ListItem);
    if (key == QLatin1String("ferry::ui::InsetSection"))
        return new QAccessibleWidget(widget, QAccessible::List);
    return nullptr;
}

}  // namespace

void installListAccessibility() {
    // The initialiser of a local static runs once, so each section can call this without adding
    // the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(listAccessible);
        return true;
    }();
    (void)installed;
}

InsetSection::InsetSection(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    installListAccessibility();
    rows_->setContentsMargins(0, 5, 0, 5);
    rows_->setSpacing(0);
}

void InsetSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr double radius = 8.0;
    QPainterPath shape;
    shape.addRoundedRect(panel, radius, radius);
    painter.fillPath(shape, pal.color(QPalette::Base));
    painter.save();
    // Clips the row bands to the rounded panel. The clip is lifted by restore() before the outline
    // is drawn, or it would cut away the outer half of the stroke.
    painter.setClipPath(shape);
    // Odd rows take the alternate colour, inset by a few points like the rows' own margins.
    int index = 0;
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget* row = rows_->itemAt(i)->widget();
        // Items without a widget and hidden rows do not count, so the stripes still alternate
        // among the rows in view: with the second of three hidden, the third takes the band.
        if (!row || row->isHidden()) continue;
        if (index++ % 2 == 1) {
            const QRect band(5, row->y(), width() - 10, row->height());
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(band), 5, 5);
            painter.fillPath(rounded, pal.color(QPalette::AlternateBase));
        }
    }
    painter.restore();
    // A factor of 100 leaves the colour as it is; a disabled section gets a slightly lighter
    // outline.
    painter.setPen(
        QPen(style::colour(style::Colour::tertiary, pal).lighter(isEnabled() ? 100 : 110), 0.6));
    painter.drawPath(shape);
}

// --- DropHighlight -------------------------------------------------------------------------

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Hidden from the start, because dropping() reads its answer from the widget's visibility.
    hide();
}

void DropHighlight::setDropping(bool dropping) {
    // Needs a parent widget. Its rectangle is read afresh on every call, so the outline fits the
    // window's size at that moment.
    setGeometry(parentWidget()->rect());
    setVisible(dropping);
    // Siblings may have been added or raised since the last time, so it is brought to the front on
    // each show.
    if (dropping) raise();
}

void DropHighlight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double width = 3.0;
    QPen pen(style::colour(style::Colour::accent, palette()), width);
    // Dash lengths are in pen widths: 8 points on, 8 off.
    pen.setDashPattern({8.0 / width, 8.0 / width});
    // A square cap, QPen's default, would add half a pen width to both ends of each dash, giving
    // 11 on and 5 off.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half the pen width is added to the margin because a stroke is centred on its path: an inset
    // of 7.5 puts its outer edge exactly 6 from the border.
    const QRectF box =
        QRectF(rect()).adjusted(6 + width / 2, 6 + width / 2, -6 - width / 2, -6 - width / 2);
    painter.drawRoundedRect(box, 12, 12);
}

}  // namespace ferry::ui
