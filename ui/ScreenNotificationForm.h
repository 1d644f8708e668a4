#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTabWidget;
class QTextBrowser;

namespace tb::ui {

// The on-screen notification window (`TScreenNotificationForm`): one page per finished run or
// group run, newest last. The program keeps one such window for its whole life: the main window
// creates it on the first notification and shows every later one in it.
class ScreenNotificationForm : public QDialog {
    Q_OBJECT
public:
    // Run statuses as the run status block gives them.
    enum Status { Success = 1, Errors = 2, Warnings = 3 };
    // Kinds of what ran: a group or a task.
    enum Kind { Group = 0, Task = 1 };

    explicit ScreenNotificationForm(QWidget* parent = nullptr);

    // Adds the page of one notification and shows the window in front of the others.
    // `logText` is the run log (CR LF or LF separated lines); any other status than the three
    // above shows no icon.
    void showNotification(const QString& name, int kind, int status, const QString& resultText,
                          const QString& logText);

    // The page's heading ("Task "x" run finished") and its result line ("Result: ...").
    static QString headline(const QString& name, int kind);
    static QString resultLine(const QString& resultText);

    // Removes one page; the window closes with its last page.
    void closePage(int index);

    // The pages and their parts, for the window's tests.
    QTabWidget* pages() const { return m_pages; }
    static QLabel* statusIcon(QWidget* page);
    static QTextBrowser* logView(QWidget* page);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void bringToFront();
    void closePageOf(QWidget* page);

    QTabWidget* m_pages = nullptr;
    bool m_restacking = false; // the stay-on-top hint is being changed: hiding keeps the pages
};

} // namespace tb::ui
