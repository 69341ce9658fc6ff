// The one place that maps the window's type roles, colours and symbols to Qt fonts, palette
// colours and icons, so that every view looks alike and follows a light or dark theme.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QWidget;
class QLabel;
class QAbstractButton;

namespace ferry::ui::style {

// Type roles, as sizes relative to the application font so that the user's font choice
// scales the whole window. `body` is the application font itself.
enum class Type { body, largeTitle, title2, title3, headline, caption };
enum class Weight { regular, semibold, bold };

QFont font(Type type, Weight weight = Weight::regular);
// Sets the widget's font to the role, keeping its other font settings.
void setFont(QWidget* widget, Type type, Weight weight = Weight::regular);

// Text colours. `primary` is the palette's own text; `secondary` and `tertiary` are it
// dimmed towards the window background, so they read in dark themes too. The four tones
// are our own small palette, a darker shade on light backgrounds and a lighter one on dark.
enum class Colour { primary, secondary, tertiary, red, orange, green, blue, accent };

// Each colour but `primary` and `accent` is drawn from the palette so that it reads on every
// background text of the window sits on (Window, Base, AlternateBase): 4.5:1 for secondary
// text and the four tones, 3:1 for tertiary. A disabled control's text is the colour faded
// towards the window, still at 3:1.
QColor colour(Colour colour, const QPalette& palette);
QColor disabledColour(Colour colour, const QPalette& palette);
bool isDark(const QPalette& palette);

// One segment of a segmented control (Team/Scout) in one state: its text reads on its fill
// (4.5:1, or 3:1 when disabled), a selected segment's fill stands apart from an unselected
// neighbour's at 3:1, and every segment's edge from the row behind it at 3:1, enabled or
// not, in light and dark themes.
struct SegmentColours {
    QColor fill;
    QColor ink;
    QColor border;
};
SegmentColours segmentColours(const QPalette& palette, bool checked, bool enabled,
                              bool down = false);

// A check box's box in one state (the upload tick, the angle boxes). An unticked box's
// border stands out at 3:1 from every background a row may have; a ticked box is filled with
// the accent, itself at 3:1 there, and its mark stands out at 3:1 from that fill. Disabled
// boxes keep those contrasts with their faded colours. The application style draws every
// check box with these.
struct CheckBoxColours {
    QColor fill;
    QColor border;
    QColor mark;
};
CheckBoxColours checkBoxColours(const QPalette& palette, bool checked, bool enabled);

// Gives the widget's text the colour and keeps it when the application palette changes
// (a switch to a dark theme). Works for labels, check boxes and other text widgets.
void setTextColour(QWidget* widget, Colour colour);

// The window's symbols, by the names the views use. Each comes from the desktop's icon
// theme under its freedesktop name when the theme has it, else from our own SVG; a symbol
// given a colour is drawn in that colour (monochrome, as a symbol should be).
enum class Symbol {
    folder,
    plus,
    docBadgePlus,
    live,
    refresh,
    xmarkCircle,
    checkmarkCloud,
    warningFill,
    checkmarkCircleFill,
};

QIcon icon(Symbol symbol, const QColor& tint);
// In the colour of button text, for icons on buttons.
QIcon icon(Symbol symbol, const QPalette& palette);
// Shows the symbol on a button (in the button's text colour) or as a label's picture of
// `size` points (in `colour`), and draws it again when the theme changes.
void setSymbol(QAbstractButton* button, Symbol symbol);
void setSymbol(QLabel* label, Symbol symbol, Colour colour, int size);

// True when the desktop theme gave the symbol (for tests of the fallbacks).
bool fromTheme(Symbol symbol);

// Chooses the widget style once at start: the desktop's own when it has one, else Fusion
// (Qt's plain fallback style looks like no desktop at all), with check boxes drawn in the
// colours above (a theme's own may vanish in the dark). From then on the application
// palette's placeholder text is kept at 3:1 on its field, whatever palette a theme sets.
void applyApplicationStyle();

// The application's own icon.
QIcon appIcon();

// A size given in points at the platform's usual text size, grown with the application font
// (never shrunk below it), for widths that hold text: a 15-point font makes a 170-point
// column about 250 wide, so what it holds still fits.
int scaled(int points);
int scaled(int points, const QFont& font);

// Points are device-independent pixels; these are the few fixed sizes shared by views.
inline constexpr int kBannerDot = 10;

}  // namespace ferry::ui::style
