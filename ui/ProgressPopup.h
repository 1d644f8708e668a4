#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;

namespace tb {
struct RunProgress;
}

namespace tb::ui {

// The small window near the notification area that shows the run in progress: the program's
// title, the task, what it does, the gauge or the current object, and the power-action box.
// A click on it (outside the box) asks to see the run's log.
class ProgressPopup : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPopup(QWidget* parent = nullptr);

    void showProgress(const RunProgress& progress);
    QCheckBox* afterTaskBox() const { return m_chkActionAfterTask; }
    // Places the window at the corner of the screen's free area nearest to the notification area.
    void placeNearTray();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_lblHeader = nullptr;
    QLabel* m_lblTask = nullptr;
    QLabel* m_lblCaption = nullptr;
    QLabel* m_lblText = nullptr;
    QProgressBar* m_gauge = nullptr;
    QCheckBox* m_chkActionAfterTask = nullptr;
};

} // namespace tb::ui
