// The window's colours read in every theme: text colours on every background a row may have,
// faded text of disabled controls, both states of a segment enabled and disabled and its
// edges, check boxes ticked and unticked as drawn, and the placeholder of a field under a
// palette that gives none of its own.
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>
#include <string>

#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::style::Colour;

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    // Turns each channel into linear light and weights them by how bright they look. The weights
    // add up to 1, so black gives 0 and white gives 1. Alpha plays no part, so a translucent
    // colour has to go through over() first.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant. Equal colours
    // give 1, and white on black gives 1.05 / 0.05 = 21. The added 0.05 also keeps black from
    // causing a division by zero.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// `c` as it shows over `back`.
QColor over(const QColor& c, const QColor& back) {
    // Each channel is mixed by the alpha of `c`, so black at half alpha over white gives middle
    // grey. The result is opaque, as contrast() needs.
    const double a = c.alphaF();
    return QColor::fromRgbF(static_cast<float>(c.redF() * a + back.redF() * (1 - a)),
                            static_cast<float>(c.greenF() * a + back.greenF() * (1 - a)),
                            static_cast<float>(c.blueF() * a + back.blueF() * (1 - a)));
}

struct Scheme {
    // Goes into the failure messages, so that a failed check says which theme it was.
    std::string name;
    QPalette palette;
};

// A palette as a theme gives it, with no placeholder colour of its own.
QPalette scheme(const char* window, const char* text, const char* base, const char* alternate,
                const char* button, const char* highlight, const char* disabledText) {
    QPalette p;
    // setColor() without a group sets the active, inactive and disabled colours together.
    p.setColor(QPalette::Window, QColor(window));
    p.setColor(QPalette::WindowText, QColor(text));
    p.setColor(QPalette::Base, QColor(base));
    p.setColor(QPalette::AlternateBase, QColor(alternate));
    p.setColor(QPalette::Text, QColor(text));
    p.setColor(QPalette::Button, QColor(button));
    p.setColor(QPalette::ButtonText, QColor(text));
    p.setColor(QPalette::Highlight, QColor(highlight));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Has to come after the calls above, which would otherwise overwrite the disabled text. The
    // backgrounds stay the same in every group.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(disabledText));
    return p;
}

std::vector<Scheme> schemes() {
    // The order matters: other tests take the light scheme as [1] and the dark one as [2], so new
    // schemes belong at the end. The first entry depends on the style the application runs with.
    return {
        {"the style's own", QApplication::style()->standardPalette()},
        {"light",
         scheme("#efefef", "#202020", "#ffffff", "#f5f5f5", "#e8e8e8", "#308cc6", "#a0a0a0")},
        {"dark",
         scheme("#262626", "#eeeeee", "#1d1d1d", "#2b2b2b", "#353535", "#3d7fd6", "#7a7a7a")},
        // Strong stripes: the alternate rows far lighter than the window.
        {"darker, striped",
         scheme("#202020", "#e0e0e0", "#1a1a1a", "#555555", "#303030", "#2a6db5", "#707070")},
    };
}

TEST(Style, TextColoursReadOnEveryRowBackground) {
    for (const Scheme& s : schemes()) {
        for (auto group : {QPalette::Active, QPalette::Disabled}) {
            const bool enabled = group == QPalette::Active;
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                // Taken from the same group as the text, so a disabled colour is measured against
                // the disabled background.
                const QColor back = s.palette.color(group, role);
                for (Colour c : {Colour::secondary, Colour::red, Colour::orange, Colour::green,
                                 Colour::blue, Colour::tertiary, Colour::primary}) {
                    const QColor shown = enabled ? ui::style::colour(c, s.palette)
                                                 : ui::style::disabledColour(c, s.palette);
                    // The ?: applies to the whole chain of ||. Enabled red must reach 4.5, while
                    // disabled red needs only 3.0, as do tertiary and primary in either state.
                    const double wanted =
                        !enabled || c == Colour::tertiary || c == Colour::primary ? 3.0 : 4.5;
                    EXPECT_GE(contrast(shown, back), wanted)
                        << s.name << (enabled ? "" : ", disabled") << ": colour "
                        << static_cast<int>(c) << " " << shown.name().toStdString() << " on "
                        << back.name().toStdString();
                }
            }
        }
    }
}

TEST(Style, ASelectedSegmentStandsApartAndEverySegmentsTextReads) {
    for (const Scheme& s : schemes()) {
        for (bool enabled : {true, false}) {
            const auto selected = ui::style::segmentColours(s.palette, true, enabled);
            const auto neighbour = ui::style::segmentColours(s.palette, false, enabled);
            // The last argument asks for the pressed look. Only its text is checked; it isn't
            // compared with the selected segment.
            const auto pressed = ui::style::segmentColours(s.palette, false, enabled, true);
            const std::string where = s.name + (enabled ? "" : ", disabled");
            // The two halves touch, so their fills are compared with each other and not with the
            // row. This holds for disabled segments too, where the choice must still be visible.
            EXPECT_GE(contrast(selected.fill, neighbour.fill), 3.0)
                << where << ": " << selected.fill.name().toStdString() << " beside "
                << neighbour.fill.name().toStdString();
            const double text = enabled ? 4.5 : 3.0;
            for (const auto& segment : {selected, neighbour, pressed}) {
                EXPECT_GE(contrast(segment.ink, segment.fill), text)
                    << where << ": " << segment.ink.name().toStdString() << " on "
                    << segment.fill.name().toStdString();
            }
        }
    }
}

TEST(Style, EverySegmentsEdgeStandsOutFromTheRowBehindIt) {
    for (const Scheme& s : schemes()) {
        for (bool enabled : {true, false}) {
            const auto group = enabled ? QPalette::Active : QPalette::Disabled;
            for (bool checked : {true, false}) {
                // The edge is checked by itself because a segment's fill may be close to the row's
                // colour, leaving the edge to show where the control ends. With four schemes, two
                // states, ticked or not, and three backgrounds, this makes 48 comparisons.
                const QColor edge = ui::style::segmentColours(s.palette, checked, enabled).border;
                for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                    const QColor back = s.palette.color(group, role);
                    EXPECT_GE(contrast(edge, back), 3.0)
                        << s.name << (enabled ? "" : ", disabled") << (checked ? ", selected" : "")
                        << ": edge " << edge.name().toStdString() << " on "
                        << back.name().toStdString();
                }
            }
        }
    }
}

TEST(Style, CheckBoxesStandOutTickedOrNotOnEveryRowBackground) {
    for (const Scheme& s : schemes()) {
        for (bool enabled : {true, false}) {
            const auto group = enabled ? QPalette::Active : QPalette::Disabled;
            const auto unticked = ui::style::checkBoxColours(s.palette, false, enabled);
            const auto ticked = ui::style::checkBoxColours(s.palette, true, enabled);
            const std::string where = s.name + (enabled ? "" : ", disabled");
            for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
                const QColor back = s.palette.color(group, role);
                // An unticked box is recognised by its border and a ticked one by its fill, so
                // each is measured by the part that has to stand out from the row.
                EXPECT_GE(contrast(unticked.border, back), 3.0)
                    << where << ": unticked border " << unticked.border.name().toStdString()
                    << " on " << back.name().toStdString();
                EXPECT_GE(contrast(ticked.fill, back), 3.0)
                    << where << ": ticked fill " << ticked.fill.name().toStdString() << " on "
                    << back.name().toStdString();
            }
            // The mark is drawn on the fill, so the fill is its background here, whatever the
            // row's colour.
            EXPECT_GE(contrast(ticked.mark, ticked.fill), 3.0)
                << where << ": mark " << ticked.mark.name().toStdString() << " on "
                << ticked.fill.name().toStdString();
        }
    }
}

// The box as the application style draws it: the pixels at its left edge and, ticked, the
// colour that fills it and the mark inside.
struct DrawnBox {
    QColor edge;
    QColor fill;
    // How many pixels inside the box stand out from its fill; 0 for an empty box.
    int markPixels = 0;
    QColor background;
};

DrawnBox drawnBox(const QPalette& palette, bool ticked) {
    QCheckBox box;
    box.setPalette(palette);
    box.setChecked(ticked);
    // The box is never shown, so no layout gives it a size. grab() then paints it at this size
    // without a window on screen.
    box.resize(box.sizeHint());
    const QImage image = box.grab().toImage();
    QStyleOptionButton option;
    option.initFrom(&box);
    // The style is asked where it puts the box, so the sampling doesn't rely on fixed positions.
    // These are widget coordinates used as image pixels, which match at a device pixel ratio of 1.
    const QRect indicator =
        box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    DrawnBox drawn;
    drawn.background = palette.color(QPalette::Window);
    // Takes the box to be a square centred across the indicator and samples its left edge at half
    // height. In an indicator 20 wide and 16 high, the square starts (20 - 16) / 2 = 2 pixels in.
    drawn.edge = image.pixelColor(
        indicator.left() +
            (indicator.width() - std::min(indicator.width(), indicator.height())) / 2,
        indicator.center().y());
    // A quarter of the way in plus one pixel, so (5, 5) in a box of 16, which is clear of the
    // border.
    drawn.fill = image.pixelColor(indicator.left() + indicator.width() / 4 + 1,
                                  indicator.top() + indicator.height() / 4 + 1);
    const auto colours = ui::style::checkBoxColours(palette, ticked, true);
    // Leaves out two pixels on each side, so that the border isn't counted as part of the mark. In
    // a box of 16 that starts at 0, bottom() is 15 and y runs from 2 to 13.
    for (int y = indicator.top() + 2; y < indicator.bottom() - 1; ++y)
        for (int x = indicator.left() + 2; x < indicator.right() - 1; ++x)
            if (contrast(image.pixelColor(x, y), colours.fill) >= 3.0) ++drawn.markPixels;
    return drawn;
}

TEST(Style, TheStyleDrawsCheckBoxesInThoseColoursInLightAndDark) {
    // The colour tests above ask for colours only; this one paints real boxes, so a style that
    // ignored those colours would be caught. Each palette is copied into its pair, so the list
    // returned by schemes() may go.
    for (const auto& [name, palette] :
         {std::pair<std::string, QPalette>{"light", schemes()[1].palette},
          std::pair<std::string, QPalette>{"dark", darkPalette()}}) {
        const DrawnBox unticked = drawnBox(palette, false);
        EXPECT_GE(contrast(unticked.edge, unticked.background), 3.0)
            << name << ": the unticked box's edge " << unticked.edge.name().toStdString() << " on "
            << unticked.background.name().toStdString();
        EXPECT_EQ(unticked.markPixels, 0) << name;
        const DrawnBox ticked = drawnBox(palette, true);
        EXPECT_GE(contrast(ticked.fill, ticked.background), 3.0)
            << name << ": the ticked box's fill " << ticked.fill.name().toStdString();
        // Asks for a number of pixels, since one stray pixel from smoothed edges would otherwise
        // pass as a mark.
        EXPECT_GE(ticked.markPixels, 8) << name << ": the mark is missing or a speck";

        // For people to look at: both boxes, enabled and not, beside both segments.
        QWidget panel;
        panel.setPalette(palette);
        panel.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&panel);
        for (bool enabled : {true, false}) {
            for (bool tick : {false, true}) {
                auto* box = new QCheckBox(tick ? "Ticked" : "Unticked", &panel);
                box->setChecked(tick);
                box->setEnabled(enabled);
                layout->addWidget(box);
            }
            auto* segments = new ui::SegmentedControl("Team", "Scout", &panel);
            segments->setFixedWidth(ui::style::scaled(120));
            segments->setEnabled(enabled);
            layout->addWidget(segments);
        }
        writeScreen(&panel, "check-boxes-" + name);
    }
}

TEST(Style, APlaceholderReadsUnderAPaletteThatGivesNone) {
    // The palette belongs to the whole application, so it is kept here and put back at the end;
    // otherwise later tests in the same process would run under the last scheme.
    const QPalette before = QApplication::palette();
    for (const Scheme& s : schemes()) {
        // Set before the field is made, so that the field takes its colours from the application
        // as the program's own fields do.
        QApplication::setPalette(s.palette);
        QLineEdit field;
        field.setPlaceholderText("YYYY-MM-DD");
        const QPalette shown = field.palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor base = shown.color(group, QPalette::Base);
            // A placeholder colour may be translucent, so it is first laid over the field's
            // background to get the colour people see.
            EXPECT_GE(contrast(over(shown.color(group, QPalette::PlaceholderText), base), base),
                      3.0)
                << s.name << ", group " << group;
        }
        EXPECT_EQ(shown.color(QPalette::Base), s.palette.color(QPalette::Base))
            << "the theme's other colours are kept";
    }

    // A placeholder colour that already reads is the theme's to keep.
    QPalette own = schemes()[2].palette;
    // On this scheme's base, #1d1d1d, the grey has a contrast of about 6, well above the 3.0 asked
    // for, so there is no reason to replace it and it must come back exactly.
    own.setColor(QPalette::PlaceholderText, QColor("#9a9a9a"));
    QApplication::setPalette(own);
    EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText), QColor("#9a9a9a"));
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace ferry::test
