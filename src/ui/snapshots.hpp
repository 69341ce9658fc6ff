// Snapshot mode: pictures of the window for documentation and for looking at a run.
#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace ferry::ui {

// Writes a PNG of the first visible window to `path` every 3 seconds, the first 3 seconds
// after it is made, until the application ends; every failure is ignored.
class Snapshots : public QObject {
    Q_OBJECT
  public:
    explicit Snapshots(QString path, QObject* parent = nullptr);
    // One capture now; false when nothing was written.
    bool capture();

  private:
    QString path_;
    QTimer* timer_;
};

}  // namespace ferry::ui
