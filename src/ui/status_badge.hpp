// StatusBadge: the small coloured capsule that names a game's status in the games list.
#pragma once

#include <QWidget>

#include "model/values.hpp"
#include "ui/style.hpp"

namespace ferry::ui {

class StatusBadge : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBadge(QWidget* parent = nullptr);
    void setStatus(const GameStatus& status);
    const GameStatus& status() const { return status_; }
    QString text() const;
    // New is blue, a change orange, online green, unreadable and still live red, a state not
    // known yet (checking, not checked) grey.
    static style::Colour colourOf(const GameStatus& status);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    GameStatus status_;
};

}  // namespace ferry::ui
