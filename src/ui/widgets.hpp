// Small widgets the views share: one-line labels that shorten their text, labels limited to a
// number of lines, a divider, a spinning progress indicator, a two-segment switch, and the
// platform's words.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QShortcut;
class QTimer;
class QButtonGroup;
class QVBoxLayout;

namespace ferry::ui {

// The word for the user's machine in the window's texts: "Mac" on macOS, else "computer".
QString thisMachine();
// `text` with every "Mac" (as a word) replaced by thisMachine(), for texts that name it.
QString forThisPlatform(const QString& text);

// A control's title without its mnemonic mark ("Sign &In" reads "Sign In"), as assistive
// tools and people read it.
QString withoutMnemonic(const QString& title);

// Return and the keypad's Enter, anywhere in `owner`'s window, run `action`. Window shortcuts,
// so that a sheet (a window of its own) keeps both keys for itself.
// The two shortcuts are returned, for an owner that must set them aside at times.
std::vector<QShortcut*> onReturnOrEnter(QWidget* owner, std::function<void()> action);

// Tells assistive tools that `control`'s description changed; a screen reader reads the new
// one out for the control with the keyboard. `listener` hears every such announcement too
// (for tests: without an assistive tool running the platform passes nothing on).
void announceDescription(QWidget* control);
void listenToAnnouncements(std::function<void(QWidget*)> listener);

// One line of text, shortened with "…" where it does not fit (at the end or in the middle).
// Its minimum width is small, so a layout can squeeze it; as a label, its full text is what
// assistive tools read.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setAlignment(Qt::Alignment alignment);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // What is drawn now (for tests of the shortening).
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    Qt::TextElideMode mode_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// A push button whose title is shortened with "…" when the window is too narrow for it
// whole, rather than cut; the whole title (and the help, if any) is then in its tooltip. Its
// size hint is the whole title's; it may be squeezed to a few letters only while shortening
// is allowed, so a bar decides which of its parts give way first.
class ShortenedButton : public QPushButton {
    Q_OBJECT
  public:
    explicit ShortenedButton(const QString& title = QString(), QWidget* parent = nullptr);
    void setHelp(const QString& help);
    void setShortening(bool allowed);
    QSize minimumSizeHint() const override;
    // The smallest it can be when shortening is allowed.
    QSize shortestSize() const;
    // The title as drawn now (with "…" when shortened), without its mnemonic mark.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    int textRoom() const;
    void showWholeInTooltip();
    QString help_;
    bool shortening_ = true;
};

// A pop-up menu whose shown entry is shortened with "…" when there is no room for it whole
// (the whole entry then leads its tooltip); the menu itself lists every entry whole.
class ShortenedComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit ShortenedComboBox(QWidget* parent = nullptr);
    void setHelp(const QString& help);
    QSize minimumSizeHint() const override;
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int textRoom() const;
    void showWholeInTooltip();
    QString help_;
};

// Wrapped text of at most `maxLines` lines (0: no limit); the last line that fits ends in
// "…". Reports its height for a width, so layouts give it exactly the lines it shows.
class LinesLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinesLabel(int maxLines, Qt::Alignment alignment = Qt::AlignLeft,
                        QWidget* parent = nullptr);
    void setText(const QString& text);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines drawn at `width` (for tests of the line limit). A hyphen inside a word
    // ("YYYY-MM-DD") is never a break.
    QStringList linesAt(int width) const;
    // The text is cut at `width`: its last line ends in "…". The label then carries the whole
    // text as its tooltip and accessible description.
    bool cutAt(int width) const;
    // Holds the height of `lines` lines even with fewer (or no) text, so that text coming
    // and going moves nothing around it.
    void setReservedLines(int lines);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Layouts that place it with an alignment do not ask for its height at its width; its
    // minimum height carries the lines it needs instead.
    void holdHeight();
    void showWholeWhenCut();
    // Breaking the text is a text layout per line; paints and layout passes ask for the same
    // width again and again, so the last breaking is kept for its text and width until the
    // font changes.
    const QStringList& linesCached(int width) const;
    QStringList breakLines(int width, bool* cut) const;
    int maxLines_;
    int reservedLines_ = 0;
    Qt::Alignment alignment_;
    mutable int cachedWidth_ = -1;
    mutable QString cachedText_;
    mutable QStringList cachedLines_;
    mutable bool cachedCut_ = false;
};

// A thin line between the window's bars, a little darker than the window.
class Divider : public QWidget {
  public:
    explicit Divider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small spinning indicator of work whose length is not known. When not spinning it draws
// nothing but keeps its place, so nothing around it moves.
class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(int diameter = 16, QWidget* parent = nullptr);
    void setSpinning(bool spinning);
    bool spinning() const { return spinning_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void updateTimer();
    int diameter_;
    bool spinning_ = false;
    int step_ = 0;
    QTimer* timer_;
};

// One segment of a SegmentedControl: a checkable button drawn as part of the pill.
class Segment : public QAbstractButton {
    Q_OBJECT
  public:
    Segment(const QString& text, bool first, bool last, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool first_;
    bool last_;
};

// A two-segment switch: each segment is a real, focusable button (so assistive tools can
// choose it); `index` is the checked one.
class SegmentedControl : public QWidget {
    Q_OBJECT
  public:
    SegmentedControl(const QString& first, const QString& second, QWidget* parent = nullptr);
    int index() const;
    void setIndex(int index);  // without emitting chosen()
    Segment* segment(int index) const { return index == 0 ? first_ : second_; }

  signals:
    void chosen(int index);  // the user chose a segment

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void followChoice();
    Segment* first_;
    Segment* second_;
};

// Makes the games list's sections read as lists and its rows as list items to assistive
// tools (once per process; the sections and rows do it themselves).
void installListAccessibility();

// A list section in the inset style: a rounded panel whose rows (the widgets added to it)
// have alternating backgrounds.
class InsetSection : public QWidget {
    Q_OBJECT
  public:
    explicit InsetSection(QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* rows_;
};

// The dashed outline drawn over the window while files are dragged over it. It lets every
// click and drag through to what lies below.
class DropHighlight : public QWidget {
    Q_OBJECT
  public:
    explicit DropHighlight(QWidget* parent);

    // While dropping it covers the whole of its parent, above the parent's other children.
    void setDropping(bool dropping);
    bool dropping() const { return !isHidden(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ferry::ui
