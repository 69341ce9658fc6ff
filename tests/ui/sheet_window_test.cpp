// The sheets as windows: each opens centred on the main window and inside the screen, has
// no minimise or maximise button, and takes dropped files while the window behind it is
// blocked.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

#include "ui/live_sheet.hpp"
#include "ui/main_view.hpp"
#include "ui/widgets.hpp"
#include "ui/xml_game_sheet.hpp"
#include "ui_fixture.hpp"

namespace ferry::test {
namespace {

using ui::MainView;

// Fixture for sheets as real windows over a main window whose place on the screen matters. The
// view is built once; openXmlSheet() then starts a draft in the model and waits for the view to
// answer with a visible sheet. Tests read window geometry and flags, or send drag events straight
// to the sheet.
class SheetWindowTest : public UiTest {
  protected:
    ~SheetWindowTest() override { view_.reset(); }
    // The main view as a window of `size` at `place` on the screen.
    MainView& view(QPoint place = {40, 30}, QSize size = {720, 520}) {
        // Place and size count in the first call alone. A test that needs its own place must call
        // view() with it before openXmlSheet(), which would otherwise build the window at the
        // default one.
        if (!view_) {
            view_ = std::make_unique<MainView>(*model);
            view_->resize(size);
            view_->move(place);
            view_->show();
            settle();
        }
        return *view_;
    }
    // Writes an empty file and returns its path. A second call with the same name gives the same
    // path, which the drop test uses for its comparison.
    fs::path video(const std::string& name) {
        const fs::path path = dir / "media" / name;
        writeFile(path, "");
        return path;
    }
    ui::XMLGameSheet* openXmlSheet() {
        model->xml().startXML({video("wide.mp4")});
        // The result of the wait is not looked at. If no sheet comes the return value is null, so
        // callers assert on it.
        waitUntil([&] { return view().xmlSheet() && view().xmlSheet()->isVisible(); });
        return view().xmlSheet();
    }
    std::unique_ptr<MainView> view_;
};

TEST_F(SheetWindowTest, ASheetOpensCentredOnTheWindow) {
    signIn();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    view({screen.left() + 40, screen.top() + 30});
    ui::XMLGameSheet* sheet = openXmlSheet();
    ASSERT_NE(sheet, nullptr);
    // Both centres include the window frames. Two pixels in all are allowed for halving odd sizes:
    // an offset of (1, 1) passes, (2, 1) does not.
    const QPoint off = sheet->frameGeometry().center() - view().frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 2) << "sheet at " << sheet->x() << "," << sheet->y()
                                        << ", window at " << view().x() << "," << view().y();
    EXPECT_NE(sheet->pos(), QPoint(0, 0));
}

TEST_F(SheetWindowTest, ASheetOfAWindowHalfOffTheScreenStaysOnIt) {
    signIn();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Of the 720 by 520 window only the lower right 220 by 120 pixels reach the screen, and its
    // centre lies 140 pixels left of and above the screen's corner. A sheet that was merely
    // centred would start outside.
    view(screen.topLeft() - QPoint(500, 400), {720, 520});
    ui::XMLGameSheet* sheet = openXmlSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(screen.contains(sheet->frameGeometry().topLeft()))
        << "sheet at " << sheet->x() << "," << sheet->y() << " on a screen of " << screen.width()
        << "x" << screen.height();
}

TEST_F(SheetWindowTest, SheetsHaveACloseButtonButNoMinimiseOrMaximise) {
    signIn();
    view();
    // Built directly, without a draft, and never shown, since the flags are set by construction.
    // They are local objects with the view as parent, so they leave it at the end of the test,
    // before the view is destroyed.
    ui::XMLGameSheet xml(*model, &view());
    ui::LiveSheet live(*model, &view());
    for (QDialog* sheet : {static_cast<QDialog*>(&xml), static_cast<QDialog*>(&live)}) {
        const Qt::WindowFlags flags = sheet->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << "the hints below are our own";
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    }
}

TEST_F(SheetWindowTest, FilesDroppedOnTheXmlSheetJoinItsDraft) {
    signIn();
    ui::XMLGameSheet* sheet = openXmlSheet();
    ASSERT_NE(sheet, nullptr);
    const QPoint inside = sheet->rect().center();

    // Plain text comes first, to show that the sheet looks at what is dragged and does not accept
    // everything.
    QMimeData text;
    text.setText("Tight camera");
    QDragEnterEvent plain(inside, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &plain);
    EXPECT_FALSE(plain.isAccepted()) << "only files are taken";

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(qPath(video("tight.mp4")))});
    // The enter event has to come before the drop: Qt delivers a drop to the widget that accepted
    // the drag.
    QDragEnterEvent enter(inside, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &enter);
    EXPECT_TRUE(enter.isAccepted());
    writeScreen(sheet, "xml-sheet-drop");
    QDropEvent drop(QPointF(inside), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(sheet, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(waitUntil(
        [&] { return model->xml().draft() && model->xml().draft()->videos.size() == 2; }));
    // The dropped file joins behind the video the draft started with, so it is at index 1.
    EXPECT_EQ(model->xml().draft()->videos[1].path, video("tight.mp4").string());
    ASSERT_TRUE(waitUntil([&] { return sheet->rows().size() == 2; }));
    EXPECT_EQ(sheet->rows()[1].name->text(), "tight.mp4");
}

}  // namespace
}  // namespace ferry::test
