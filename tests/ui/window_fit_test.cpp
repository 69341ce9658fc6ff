// The main window at a 15-point font on a small laptop screen: no horizontal scroll bar, every
// control whole or shortened with "…" and its whole text in the tooltip, the first window
// size following the font; and the screens of the list and of a run at those sizes, in light
// and dark themes, for people to look at.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include "ui/game_row.hpp"
#include "ui/games_view.hpp"
#include "ui/main_view.hpp"
#include "ui/shell.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui_fixture.hpp"

#include <cmath>

namespace ferry::test {
namespace {

using ui::MainView;

class WindowFit : public UiTest {
  protected:
    ~WindowFit() override {
        view_.reset();
        window_.reset();
        QApplication::setFont(font_);
        QApplication::setPalette(palette_);
    }
    void useFont(int points) {
        QFont font = font_;
        if (points) font.setPointSize(points);
        QApplication::setFont(font);
    }
    // Three games with a long folder path: one whose date was guessed and is wrong (a note
    // under its badge), one with one angle and one with three.
    void threeGames() {
        signIn();
        const fs::path folder =
            dir / "Rugby Analysis" / "Season 2024" / "Blues Senior Men" / "Sportscode Games";
        listThreeGames(folder, "Blues v Hawks pre-season friendly");
        for (const GameItem& item : model->list().games()) {
            if (item.title().rfind("Blues v Hawks", 0) == 0)
                model->list().setDate(item.id(), "15/03");
        }
    }
    MainView& view(QSize size) {
        view_.reset();
        view_ = std::make_unique<MainView>(*model);
        view_->resize(size);
        view_->show();
        EXPECT_TRUE(waitUntil([&] { return !view_->buildingRows(); }));
        settle();
        return *view_;
    }

    std::unique_ptr<MainView> view_;
    std::unique_ptr<ui::AppWindow> window_;
    const QFont font_ = QApplication::font();
    const QPalette palette_ = QApplication::palette();
};

// What is wrong with how `w` shows its text, or nothing: a control narrower than its text
// must shorten it with "…" and carry the whole text in its tooltip.
std::optional<std::string> cutText(QWidget* w) {
    const auto name = [&] {
        return std::string(w->metaObject()->className()) + " \"" +
               w->accessibleName().toStdString() + "\"";
    };
    if (auto* elided = qobject_cast<ui::ElidedLabel*>(w)) {
        if (elided->shownText() == elided->text()) return std::nullopt;
        if (!elided->shownText().contains(QChar(0x2026)))
            return name() + " is cut without an ellipsis";
        if (elided->toolTip() != elided->text())
            return name() + " is shortened without its whole text in the tooltip";
        return std::nullopt;
    }
    if (auto* lines = qobject_cast<ui::LinesLabel*>(w)) {
        if (lines->cutAt(lines->width()) && lines->toolTip() != lines->text())
            return name() + " is cut without its whole text in the tooltip";
        if (lines->height() < lines->heightForWidth(lines->width()))
            return name() + " has fewer lines than its text needs";
        return std::nullopt;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty()) return std::nullopt;
        if (w->width() < w->sizeHint().width()) {
            const QString shown = button->property("ferryShownText").toString();
            if (shown.contains(QChar(0x2026)) &&
                button->toolTip().contains(ui::withoutMnemonic(button->text())))
                return std::nullopt;
            return name() + " is " + std::to_string(w->width()) + " wide of the " +
                   std::to_string(w->sizeHint().width()) + " its text needs";
        }
        return std::nullopt;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (w->width() >= w->sizeHint().width()) return std::nullopt;
        const QString shown = combo->property("ferryShownText").toString();
        if (shown.contains(QChar(0x2026)) && combo->toolTip().contains(combo->currentText()))
            return std::nullopt;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const int text = combo->fontMetrics().horizontalAdvance(combo->currentText());
        if (field.width() < text)
            return name() + " shows " + std::to_string(field.width()) + " of its text's " +
                   std::to_string(text);
        return std::nullopt;
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || label->wordWrap() || !label->pixmap().isNull())
            return std::nullopt;
        // Glyphs are placed at fractions of a pixel: a label as wide as the rounded advance
        // loses the last stem of its last letter ("Team" reads "Tean").
        const int text = static_cast<int>(std::ceil(
                             QFontMetricsF(label->font())
                                 .horizontalAdvance(ui::withoutMnemonic(label->text())))) +
                         label->contentsMargins().left() + label->contentsMargins().right();
        if (label->width() < text)
            return name() + " \"" + label->text().toStdString() + "\" is " +
                   std::to_string(label->width()) + " wide of " + std::to_string(text);
        return std::nullopt;
    }
    return std::nullopt;
}

// Every control shown in `top` whose text is cut, and whether a horizontal scroll bar shows.
std::vector<std::string> faultsOf(MainView* top, QSize size) {
    std::vector<std::string> faults;
    if (top->size() != size)
        faults.push_back("the view needs " + std::to_string(top->minimumSizeHint().width()) +
                         " x " + std::to_string(top->minimumSizeHint().height()) + ": header " +
                         std::to_string(top->header()->minimumSizeHint().width()) +
                         ", folder bar " +
                         std::to_string(top->folderBar()->minimumSizeHint().width()) + ", footer " +
                         std::to_string(top->footer()->minimumSizeHint().width()));
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->window() != top->window()) continue;
        if (auto fault = cutText(w)) faults.push_back(*fault);
        // Inside its parent, and inside the window (scrolled lists aside).
        if (!qobject_cast<QScrollBar*>(w) && w->parentWidget() &&
            !qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget()) &&
            !w->parentWidget()->rect().contains(w->geometry()))
            faults.push_back(std::string(w->metaObject()->className()) + " \"" +
                             w->accessibleName().toStdString() + "\" reaches outside its parent");
    }
    for (auto* area : top->findChildren<ui::GamesView*>()) {
        if (area->horizontalScrollBar()->isVisible())
            faults.push_back("the games list scrolls sideways");
    }
    return faults;
}

std::string joined(const std::vector<std::string>& faults) {
    std::string text;
    for (const auto& f : faults) text += "\n  " + f;
    return text;
}

TEST_F(WindowFit, AtFifteenPointsTheSmallWindowsShowEveryControlWholeOrElided) {
    useFont(15);
    threeGames();
    for (const QSize size : {QSize(1024, 600), QSize(920, 560)}) {
        MainView& v = view(size);
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        const auto faults = faultsOf(&v, size);
        EXPECT_TRUE(faults.empty()) << "at " << at << ":" << joined(faults);
        // The folder's path is shortened in its middle and shows as much as fits.
        ui::ElidedLabel* path = v.folderText();
        EXPECT_EQ(path->toolTip(), path->text());
        if (path->shownText() != path->text()) {
            EXPECT_GE(path->shownText().size(), 12) << path->shownText().toStdString();
            EXPECT_TRUE(path->shownText().startsWith(path->text().left(4)));
            EXPECT_TRUE(path->shownText().endsWith(path->text().right(4)));
        }
        // "Team" and "Scout" whole in every row.
        for (ui::GameRow* row : v.gameRows()) {
            for (int i : {0, 1}) {
                ui::Segment* segment = row->kindSwitch()->segment(i);
                if (!segment->isVisibleTo(row)) continue;
                EXPECT_GE(segment->width(),
                          segment->fontMetrics().horizontalAdvance(segment->text()) + 8)
                    << segment->text().toStdString() << " at " << at;
            }
        }
    }
}

TEST_F(WindowFit, AtFifteenPointsARunFitsTheSmallWindows) {
    useFont(15);
    threeGames();
    for (const QSize size : {QSize(1024, 600), QSize(920, 560)}) {
        MainView& v = view(size);
        slowService(600);
        model->upload();
        ASSERT_TRUE(waitForAGameAtWork(true));
        settle();
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        const auto faults = faultsOf(&v, size);
        EXPECT_TRUE(faults.empty()) << "during a run at " << at << ":" << joined(faults);
        model->stop();
        ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
        slowService(0);
        settle();
        const auto after = faultsOf(&v, size);
        EXPECT_TRUE(after.empty()) << "after a stop at " << at << ":" << joined(after);
    }
}

TEST_F(WindowFit, TheFirstWindowGrowsWithTheFontUpToTheScreensFreeArea) {
    useFont(15);
    threeGames();
    window_ = std::make_unique<ui::AppWindow>(*model);
    window_->fitTo(QRect(0, 0, 1600, 1000));
    window_->show();
    settle();
    EXPECT_GT(window_->width(), 1100);
    EXPECT_GT(window_->height(), 700);
    EXPECT_LE(window_->width(), 1600);
    EXPECT_LE(window_->height(), 1000 - 30);
    ASSERT_TRUE(waitUntil([&] { return !window_->mainView()->buildingRows(); }));
    settle();
    EXPECT_FALSE(window_->mainView()->games()->horizontalScrollBar()->isVisible());
    writeScreen(window_.get(), "fit-first-window-15pt-1600x1000");

    // A screen smaller than that size keeps the window inside its free area.
    window_.reset();
    window_ = std::make_unique<ui::AppWindow>(*model);
    window_->fitTo(QRect(0, 0, 1024, 600));
    EXPECT_LE(window_->width(), 1024);
    EXPECT_LE(window_->height(), 600 - 30);
    // And at the usual font the usual size.
    window_.reset();
    useFont(0);
    window_ = std::make_unique<ui::AppWindow>(*model);
    window_->fitTo(QRect(0, 0, 1600, 1000));
    EXPECT_EQ(window_->size(), QSize(1100, 700));
}

// The list and a run at both small sizes, in light and dark themes, at the usual and a
// 15-point font.
TEST_F(WindowFit, ScreensOfTheListAndARunAtTheSmallSizes) {
    threeGames();
    for (const bool dark : {false, true}) {
        for (const int points : {0, 15}) {
            useFont(points);
            QApplication::setPalette(dark ? darkPalette() : palette_);
            for (const QSize size : {QSize(1024, 600), QSize(920, 560)}) {
                const std::string suffix =
                    std::string(dark ? "-dark" : "-light") + (points ? "-15pt-" : "-") +
                    std::to_string(size.width()) + "x" + std::to_string(size.height());
                MainView& v = view(size);
                writeScreen(&v, "fit-list" + suffix);
                slowService(600);
                model->upload();
                ASSERT_TRUE(waitForAGameAtWork(true));
                settle();
                writeScreen(&v, "fit-run" + suffix);
                model->stop();
                ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }, 60000));
                slowService(0);
                settle();
                writeScreen(&v, "fit-stopped" + suffix);
            }
        }
    }
}

}  // namespace
}  // namespace ferry::test
