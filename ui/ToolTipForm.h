#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tb {
class Settings;
}

namespace tb::ui {

// The tips window (`TToolTipForm`), shown at start while `ShowToolTip` is "1": five fixed tips
// stepped through with Next and Back. Its check box decides whether it comes again: whichever way
// the window is closed, `ShowToolTip` is written "1" or "0" from the box.
class ToolTipForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int tipCount = 5;

    explicit ToolTipForm(Settings& settings, QWidget* parent = nullptr);

    // The tip shown, from 1.
    int tip() const { return m_tip; }
    void showTip(int tip);

    void btnNextClick();
    void btnBackClick();

    void done(int result) override;

private:
    Settings& m_settings;
    int m_tip = 1;
    QLabel* m_lblTipNumber = nullptr;
    QLabel* m_lblTip = nullptr;
    QPushButton* m_btnBack = nullptr;
    QPushButton* m_btnNext = nullptr;
    QCheckBox* m_chkShowTips = nullptr;
};

} // namespace tb::ui
