#include "ui/style.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace ferry::ui::style {

namespace {

// Sizes of the type roles against the body font, taken from the proportions of a desktop
// type ramp (large title twice the body, captions a little smaller than it).
double scaleOf(Type type) {
    switch (type) {
        case Type::body:
            return 1.0;
        case Type::largeTitle:
            return 2.0;
        case Type::title2:
            return 1.3;
        case Type::title3:
            return 1.15;
        case Type::headline:
            return 1.0;
        case Type::caption:
            return 0.85;
    }
    return 1.0;
}

QColor mix(const QColor& a, const QColor& b, double amountOfA) {
    const double k = amountOfA;
    return QColor::fromRgbF(static_cast<float>(a.redF() * k + b.redF() * (1 - k)),
                            static_cast<float>(a.greenF() * k + b.greenF() * (1 - k)),
                            static_cast<float>(a.blueF() * k + b.blueF() * (1 - k)));
}

struct Tone {
    const char* light;  // on a light background
    const char* dark;   // on a dark background
};

// Each shade reaches at least 4.5:1 against white (light) or a #1e1e1e window (dark).
constexpr Tone kRed{"#c4291c", "#ff6b5e"};
constexpr Tone kOrange{"#b25000", "#ffab40"};
constexpr Tone kGreen{"#1d7a34", "#5cd27a"};
constexpr Tone kBlue{"#0a62c9", "#62aaff"};

constexpr const char* kColourProperty = "ferryTextColour";
constexpr const char* kApplyingProperty = "ferryApplyingColour";
constexpr const char* kSymbolProperty = "ferrySymbol";
constexpr const char* kSymbolColourProperty = "ferrySymbolColour";  // absent: button text
constexpr const char* kSymbolSizeProperty = "ferrySymbolSize";

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastOf(const QColor& a, const QColor& b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What text of the window may sit on: the bars (Window), the list (Base) and its alternate
// rows (AlternateBase). A colour that reads on the worst of them reads on every row.
std::array<QColor, 3> backgroundsOf(const QPalette& palette, QPalette::ColorGroup group) {
    return {palette.color(group, QPalette::Window), palette.color(group, QPalette::Base),
            palette.color(group, QPalette::AlternateBase)};
}

template <std::size_t N>
double worstContrast(const QColor& c, const std::array<QColor, N>& backgrounds) {
    double worst = 21;
    for (const QColor& back : backgrounds) worst = std::min(worst, contrastOf(c, back));
    return worst;
}

// `c` moved towards `toward` (the text colour, which reads best) by as little as it takes to
// reach `target` against every one of `backgrounds`; `toward` itself when nothing less does.
template <std::size_t N>
QColor legible(const QColor& c, const QColor& toward, const std::array<QColor, N>& backgrounds,
               double target) {
    constexpr int kSteps = 40;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = mix(toward, c, static_cast<double>(step) / kSteps);
        if (worstContrast(candidate, backgrounds) >= target) return candidate;
    }
    return toward;
}

// Text of these colours reads at 4.5:1 (captions are small), faded disabled text at 3:1.
constexpr double kTextContrast = 4.5;
constexpr double kFadedContrast = 3.0;

QColor colourIn(Colour which, const QPalette& palette, QPalette::ColorGroup group) {
    const QColor text = palette.color(group, QPalette::WindowText);
    const QColor back = palette.color(group, QPalette::Window);
    const auto backgrounds = backgroundsOf(palette, group);
    const bool dark = isDark(palette);
    auto tone = [&](const Tone& t) {
        return legible(QColor(dark ? t.dark : t.light), text, backgrounds, kTextContrast);
    };
    switch (which) {
        case Colour::primary:
            return text;
        case Colour::secondary:
            return legible(mix(text, back, 0.62), text, backgrounds, kTextContrast);
        case Colour::tertiary:
            // The faintest, yet a hint in it still reads and a border drawn in it shows.
            return legible(mix(text, back, 0.40), text, backgrounds, kFadedContrast);
        case Colour::red:
            return tone(kRed);
        case Colour::orange:
            return tone(kOrange);
        case Colour::green:
            return tone(kGreen);
        case Colour::blue:
            return tone(kBlue);
        case Colour::accent:
            return palette.color(group, QPalette::Highlight);
    }
    return text;
}

// A disabled control's text: the colour faded towards the window, still readable.
QColor fadedIn(Colour which, const QPalette& palette) {
    const QColor full = colourIn(which, palette, QPalette::Active);
    const QColor faded = mix(full, palette.color(QPalette::Disabled, QPalette::Window), 0.55);
    return legible(faded, full, backgroundsOf(palette, QPalette::Disabled), kFadedContrast);
}

// Black or white, whichever stands out more from `c`.
QColor poleFrom(const QColor& c) {
    return luminance(c) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

// `c` drawn over `back`, for colours with transparency.
QColor over(const QColor& c, const QColor& back) {
    const double a = c.alphaF();
    return mix(QColor(c.red(), c.green(), c.blue()), back, a);
}

// Qt's own placeholder colour comes from its default palette; a palette that gives its own
// colours without one (a dark palette set by hand) keeps it, dark on a dark field.
void mendPlaceholders() {
    static bool mending = false;
    if (mending) return;
    QPalette palette = QGuiApplication::palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor text = palette.color(group, QPalette::Text);
        const QColor shown = over(palette.color(group, QPalette::PlaceholderText), base);
        if (contrastOf(shown, base) >= kFadedContrast) continue;
        palette.setColor(
            group, QPalette::PlaceholderText,
            legible(mix(text, base, 0.5), text, std::array<QColor, 1>{base}, kFadedContrast));
        changed = true;
    }
    if (!changed) return;
    mending = true;
    QApplication::setPalette(palette);
    mending = false;
}

class PlaceholderMender : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            mendPlaceholders();
        return false;
    }
};

void applyTextColour(QWidget* widget) {
    const QVariant stored = widget->property(kColourProperty);
    if (!stored.isValid()) return;
    const auto which = static_cast<Colour>(stored.toInt());
    // From the application's palette, not the parent's: when the theme changes, the parent
    // may not have taken the new palette yet when this widget hears of it.
    const QPalette base = QApplication::palette(widget);
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor c = colourIn(which, base, group);
        palette.setColor(group, QPalette::WindowText, c);
        palette.setColor(group, QPalette::Text, c);
        palette.setColor(group, QPalette::ButtonText, c);
    }
    // Disabled text keeps its tone, faded like the rest of a disabled control.
    const QColor faded = fadedIn(which, base);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, faded);
    palette.setColor(QPalette::Disabled, QPalette::Text, faded);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, faded);
    if (palette == widget->palette()) return;
    const bool outer = !widget->property(kApplyingProperty).toBool();
    widget->setProperty(kApplyingProperty, true);
    widget->setPalette(palette);
    if (outer) widget->setProperty(kApplyingProperty, false);
}

QIcon iconFor(Symbol symbol, const QColor& tint);

void applySymbol(QWidget* widget) {
    const QVariant symbol = widget->property(kSymbolProperty);
    if (!symbol.isValid()) return;
    const QPalette base = QApplication::palette(widget);
    const auto which = static_cast<Symbol>(symbol.toInt());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setIcon(iconFor(which, base.color(QPalette::ButtonText)));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QColor tint =
            colourIn(static_cast<Colour>(widget->property(kSymbolColourProperty).toInt()), base,
                     QPalette::Active);
        const int size = widget->property(kSymbolSizeProperty).toInt();
        label->setPixmap(
            iconFor(which, tint)
                .pixmap(size, size, widget->isEnabled() ? QIcon::Normal : QIcon::Disabled));
    }
}

// Re-applies stored text colours when the palette changes (a theme switch reaches a widget
// as the application's change or as its parent's), since the colour set on the widget would
// otherwise keep the old theme's.
class PaletteFollower : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange) &&
            watched->isWidgetType() && !watched->property(kApplyingProperty).toBool()) {
            auto* widget = static_cast<QWidget*>(watched);
            widget->setProperty(kApplyingProperty, true);
            applyTextColour(widget);
            applySymbol(widget);
            widget->setProperty(kApplyingProperty, false);
        } else if (type == QEvent::EnabledChange && watched->isWidgetType()) {
            applySymbol(static_cast<QWidget*>(watched));
        }
        return false;
    }
};

void followPalette(QWidget* widget) {
    static auto* follower = new PaletteFollower(qApp);
    widget->installEventFilter(follower);
}

struct SymbolNames {
    const char* theme;     // freedesktop icon name
    const char* fallback;  // our own SVG
};

SymbolNames namesOf(Symbol symbol) {
    switch (symbol) {
        case Symbol::folder:
            return {"folder", ":/ferry/icons/folder.svg"};
        case Symbol::plus:
            return {"list-add", ":/ferry/icons/plus.svg"};
        case Symbol::docBadgePlus:
            return {"document-new", ":/ferry/icons/doc-badge-plus.svg"};
        case Symbol::live:
            return {"network-transmit-receive", ":/ferry/icons/live.svg"};
        case Symbol::refresh:
            return {"view-refresh", ":/ferry/icons/refresh.svg"};
        case Symbol::xmarkCircle:
            return {"edit-clear", ":/ferry/icons/xmark-circle.svg"};
        case Symbol::checkmarkCloud:
            return {"emblem-synchronized", ":/ferry/icons/checkmark-icloud.svg"};
        case Symbol::warningFill:
            return {"dialog-warning", ":/ferry/icons/warning-fill.svg"};
        case Symbol::checkmarkCircleFill:
            return {"emblem-ok", ":/ferry/icons/checkmark-circle-fill.svg"};
    }
    return {"", ""};
}

// Draws a monochrome icon in one colour at every size it is asked for. Theme symbols
// are shapes in one grey, so their alpha is the shape; our SVGs are black shapes with white
// cut-outs, so their darkness is.
class TintEngine : public QIconEngine {
  public:
    TintEngine(QIcon base, QColor tint, bool cutOutsAreWhite)
        : base_(std::move(base)), tint_(tint), cutOuts_(cutOutsAreWhite) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        const QSize pixels = size * scale;
        QImage image = base_.pixmap(pixels, QIcon::Normal, state)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
        const double fade = mode == QIcon::Disabled ? 0.4 : 1.0;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                double alpha = qAlpha(p) / 255.0;
                if (cutOuts_) alpha *= 1.0 - qGray(p) / 255.0;
                alpha *= tint_.alphaF() * fade;
                line[x] = qRgba(tint_.red(), tint_.green(), tint_.blue(),
                                static_cast<int>(alpha * 255 + 0.5));
            }
        }
        QPixmap result = QPixmap::fromImage(image);
        result.setDevicePixelRatio(scale);
        return result;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TintEngine(base_, tint_, cutOuts_); }

  private:
    QIcon base_;
    QColor tint_;
    bool cutOuts_;
};

}  // namespace

int scaled(int points) {
    return scaled(points, QApplication::font());
}

int scaled(int points, const QFont& font) {
    // The line height of the usual 13-point interface font; smaller desktop fonts keep the
    // sizes as given.
    constexpr double kUsualLineHeight = 16.0;
    const double height = QFontMetricsF(font).height();
    return std::max(points, static_cast<int>(std::lround(points * height / kUsualLineHeight)));
}

QFont font(Type type, Weight weight) {
    QFont f = QApplication::font();
    const double scale = scaleOf(type);
    if (f.pointSizeF() > 0) {
        f.setPointSizeF(f.pointSizeF() * scale);
    } else if (f.pixelSize() > 0) {
        f.setPixelSize(static_cast<int>(f.pixelSize() * scale + 0.5));
    }
    if (type == Type::headline && weight == Weight::regular) weight = Weight::semibold;
    if (weight == Weight::semibold) f.setWeight(QFont::DemiBold);
    if (weight == Weight::bold) f.setWeight(QFont::Bold);
    return f;
}

void setFont(QWidget* widget, Type type, Weight weight) {
    widget->setFont(font(type, weight));
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor colour(Colour which, const QPalette& palette) {
    return colourIn(which, palette, QPalette::Active);
}

QColor disabledColour(Colour which, const QPalette& palette) {
    return fadedIn(which, palette);
}

SegmentColours segmentColours(const QPalette& palette, bool checked, bool enabled, bool down) {
    const auto group = enabled ? QPalette::Active : QPalette::Disabled;
    const QColor neighbour = palette.color(group, QPalette::Button);
    const double textTarget = enabled ? kTextContrast : kFadedContrast;
    SegmentColours c;
    if (!checked) {
        c.fill = down ? neighbour.darker(110) : neighbour;
        const QColor text = palette.color(QPalette::Active, QPalette::ButtonText);
        c.ink = legible(mix(text, c.fill, enabled ? 0.62 : 0.45), text,
                        std::array<QColor, 1>{c.fill}, textTarget);
        c.border = enabled ? colourIn(Colour::tertiary, palette, group)
                           : fadedIn(Colour::tertiary, palette);
        return c;
    }
    // Selected: the accent, drawn away from the neighbour's fill until the two stand apart
    // at 3:1, and, when disabled, faded halfway towards it first.
    QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    if (!enabled) fill = mix(fill, neighbour, 0.5);
    c.fill = legible(fill, poleFrom(neighbour), std::array<QColor, 1>{neighbour}, kFadedContrast);
    const QColor ink = palette.color(QPalette::Active, QPalette::HighlightedText);
    c.ink = legible(ink, poleFrom(c.fill), std::array<QColor, 1>{c.fill}, textTarget);
    // The edge of the pill, drawn over the row: the fill's own shade where that stands out.
    const QColor edge = isDark(palette) ? c.fill.lighter(115) : c.fill.darker(115);
    c.border = legible(edge, poleFrom(palette.color(group, QPalette::Window)),
                       backgroundsOf(palette, group), kFadedContrast);
    return c;
}

CheckBoxColours checkBoxColours(const QPalette& palette, bool checked, bool enabled) {
    const auto group = enabled ? QPalette::Active : QPalette::Disabled;
    const auto backgrounds = backgroundsOf(palette, group);
    const QColor window = palette.color(group, QPalette::Window);
    // Faded when disabled, but from the full text colour: a theme's disabled text may not
    // reach 3:1 at all.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    CheckBoxColours c;
    if (!checked) {
        c.fill = palette.color(group, QPalette::Base);
        c.border =
            legible(mix(text, window, enabled ? 0.5 : 0.4), text, backgrounds, kFadedContrast);
        c.mark = c.border;
        return c;
    }
    QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    if (!enabled) fill = mix(fill, window, 0.6);
    c.fill = legible(fill, poleFrom(window), backgrounds, kFadedContrast);
    c.border = c.fill;
    const QColor mark = palette.color(QPalette::Active, QPalette::HighlightedText);
    c.mark = legible(mark, poleFrom(c.fill), std::array<QColor, 1>{c.fill}, kFadedContrast);
    return c;
}

void setTextColour(QWidget* widget, Colour which) {
    const QVariant stored = widget->property(kColourProperty);
    if (stored.isValid() && stored.toInt() == static_cast<int>(which)) return;
    const bool first = !stored.isValid();
    widget->setProperty(kColourProperty, static_cast<int>(which));
    applyTextColour(widget);
    if (first) followPalette(widget);
}

bool fromTheme(Symbol symbol) {
    const QString name = QString::fromLatin1(namesOf(symbol).theme);
    return QIcon::hasThemeIcon(name + QStringLiteral("-symbolic")) || QIcon::hasThemeIcon(name);
}

QIcon icon(Symbol symbol, const QColor& tint) {
    return iconFor(symbol, tint);
}

namespace {
QIcon iconFor(Symbol symbol, const QColor& tint) {
    const SymbolNames names = namesOf(symbol);
    const QString name = QString::fromLatin1(names.theme);
    const QString symbolic = name + QStringLiteral("-symbolic");
    if (QIcon::hasThemeIcon(symbolic)) {
        return QIcon(new TintEngine(QIcon::fromTheme(symbolic), tint, false));
    }
    // A full-colour theme icon is drawn as the theme made it.
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return QIcon(new TintEngine(QIcon(QString::fromLatin1(names.fallback)), tint, true));
}
}  // namespace

void setSymbol(QAbstractButton* button, Symbol symbol) {
    const bool first = !button->property(kSymbolProperty).isValid();
    button->setProperty(kSymbolProperty, static_cast<int>(symbol));
    applySymbol(button);
    if (first) followPalette(button);
}

void setSymbol(QLabel* label, Symbol symbol, Colour colour, int size) {
    const bool first = !label->property(kSymbolProperty).isValid();
    label->setProperty(kSymbolProperty, static_cast<int>(symbol));
    label->setProperty(kSymbolColourProperty, static_cast<int>(colour));
    label->setProperty(kSymbolSizeProperty, size);
    applySymbol(label);
    if (first) followPalette(label);
}

QIcon icon(Symbol symbol, const QPalette& palette) {
    return icon(symbol, palette.color(QPalette::ButtonText));
}

namespace {

// The chosen style with our check boxes: a box and its mark in the colours that read on every
// background, the mark a stroke as wide as the box is large, so a ticked box reads at a glance.
class ContrastStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    // A slim bar without words (the rows', the footer's): a rounded track that shows on
    // every background, even empty, and the done part in the accent.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_PushButton) {
            QProxyStyle::drawControl(element, option, painter, widget);
            // A flat button (Tick None) draws no frame, and the base style no focus for it
            // either: a ring in the accent shows where the keyboard is.
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            if (button && (button->features & QStyleOptionButton::Flat) &&
                (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing);
                painter->setPen(
                    QPen(option->palette.color(QPalette::Active, QPalette::Highlight), 2.0));
                painter->setBrush(Qt::NoBrush);
                painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 4, 4);
                painter->restore();
            }
            return;
        }
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (element != CE_ProgressBar || !bar || bar->textVisible || bar->minimum >= bar->maximum) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QPalette& pal = option->palette;
        const bool enabled = option->state & State_Enabled;
        const QColor back = pal.color(QPalette::Window);
        const QColor track =
            legible(mix(pal.color(QPalette::WindowText), back, 0.25),
                    pal.color(QPalette::WindowText), backgroundsOf(pal, QPalette::Active), 1.6);
        QColor fill = pal.color(QPalette::Active, QPalette::Highlight);
        if (!enabled) fill = mix(fill, back, 0.6);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = box.height() / 2;
        const double done = std::clamp(
            static_cast<double>(bar->progress - bar->minimum) / (bar->maximum - bar->minimum), 0.0,
            1.0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(track);
        painter->drawRoundedRect(box, radius, radius);
        if (done > 0) {
            QRectF part = box;
            part.setWidth(std::max(box.height(), box.width() * done));
            painter->setBrush(fill);
            painter->drawRoundedRect(part, radius, radius);
        }
        painter->restore();
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameLineEdit) {
            // A field's edge at 3:1 against the row, as the check boxes' (the base style's
            // edge vanishes on a dark list); the accent while it has the keyboard.
            const bool enabled = option->state & State_Enabled;
            QColor edge = enabled ? colourIn(Colour::tertiary, option->palette, QPalette::Active)
                                  : fadedIn(Colour::tertiary, option->palette);
            if (enabled && (option->state & State_HasFocus))
                edge = option->palette.color(QPalette::Active, QPalette::Highlight);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(edge, 1.0));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            painter->restore();
            return;
        }
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const bool on = option->state & State_On;
        const bool partly = option->state & State_NoChange;
        const CheckBoxColours c =
            checkBoxColours(option->palette, on || partly, option->state & State_Enabled);
        const double side = std::min(option->rect.width(), option->rect.height());
        QRectF box(0, 0, side - 1, side - 1);
        box.moveCenter(QRectF(option->rect).center());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = c.fill;
        if (option->state & State_Sunken) fill = mix(c.border, c.fill, 0.2);
        painter->setPen(QPen(c.border, 1.0));
        painter->setBrush(fill);
        const double radius = std::max(2.0, side / 5);
        painter->drawRoundedRect(box, radius, radius);
        QPen stroke(c.mark, std::max(1.5, side / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(stroke);
        painter->setBrush(Qt::NoBrush);
        auto at = [&](double x, double y) {
            return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
        };
        if (on) {
            QPainterPath mark(at(0.24, 0.52));
            mark.lineTo(at(0.42, 0.70));
            mark.lineTo(at(0.76, 0.30));
            painter->drawPath(mark);
        } else if (partly) {
            painter->drawLine(at(0.28, 0.5), at(0.72, 0.5));
        }
        painter->restore();
    }
};

}  // namespace

void applyApplicationStyle() {
    if (!dynamic_cast<ContrastStyle*>(QApplication::style())) {
        const QString current = QApplication::style() ? QApplication::style()->name() : QString();
        const bool plain = current.compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0;
        QStyle* base = QStyleFactory::create(plain ? QStringLiteral("Fusion") : current);
        QApplication::setStyle(new ContrastStyle(base));
    }
    static auto* mender = new PlaceholderMender(qApp);
    qApp->removeEventFilter(mender);
    qApp->installEventFilter(mender);
    mendPlaceholders();
}

QIcon appIcon() {
    if (QIcon::hasThemeIcon(QStringLiteral("game-ferry"))) {
        return QIcon::fromTheme(QStringLiteral("game-ferry"));
    }
    // Drawn at the usual sizes, so that window managers, which take a window's icon as a
    // list of pictures, get one.
    const QIcon drawn(QStringLiteral(":/ferry/icons/game-ferry.svg"));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(drawn.pixmap(size, size));
    return icon;
}

}  // namespace ferry::ui::style
