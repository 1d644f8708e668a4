#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace tb {
class Settings;
}

namespace tb::ui {

// The program settings (`TSettingsForm`): run priority, tray pop-up, log retention, the close
// button's action, the temporary folder, the behaviour after an internal error and its HTTP
// proxy, tips, autostart with the session, and the copy of the database file made at start.
// OK checks the fields and stores them; Cancel stores nothing.
class SettingsForm : public QDialog {
    Q_OBJECT
public:
    // `databasePath`: the database file described on the second page. `lastSettingsCopy`: when
    // the start of this run copied it (invalid when it did not).
    SettingsForm(Settings& settings, const QString& databasePath, const QDateTime& lastSettingsCopy = {},
                 QWidget* parent = nullptr);

    void accept() override;

    // The proxy record held (unscrambled) while the dialog is open.
    QString proxyRecord() const { return m_proxyRecord; }
    // Opens the proxy dialog on the held record and keeps its result after OK.
    void editProxy();

    // Chooses a folder starting at the given one (a folder dialog by default; tests replace it).
    std::function<QString(QWidget*, const QString& start)> browse;

private:
    QWidget* createGeneralPage();
    QWidget* createCopyPage();
    void load();
    void updateEnabling();
    void chooseFolder(QLineEdit* edit);
    // Shows the warning with `focus` (its page brought up first) focused; always false.
    bool refuse(QWidget* focus, const QString& text);
    bool checkTempFolder();
    bool checkCopyFolder();
    void save();

    Settings& m_settings;
    QString m_databasePath;
    QDateTime m_lastSettingsCopy;
    QString m_proxyRecord;

    QTabWidget* m_pages = nullptr;
    QComboBox* m_cbPrior = nullptr;
    QRadioButton* m_rbTip1 = nullptr;
    QRadioButton* m_rbTip2 = nullptr;
    QRadioButton* m_rbTip3 = nullptr;
    QSpinBox* m_spnShowHint = nullptr;
    QSpinBox* m_spnStoreLog = nullptr;
    QComboBox* m_cbRememberOnClose = nullptr;
    QLineEdit* m_edTempFolder = nullptr;
    QCheckBox* m_chkShowErrorIfError = nullptr;
    QCheckBox* m_chkAutoSendIfError = nullptr;
    QLineEdit* m_edEmail = nullptr;
    QCheckBox* m_chkRestartProgramIfError = nullptr;
    QCheckBox* m_chkShowToolTip = nullptr;
    QCheckBox* m_chkStartAtWindowsStartup = nullptr;

    QLabel* m_lblDescription = nullptr;
    QRadioButton* m_rbNoDuplicate = nullptr;
    QRadioButton* m_rbDuplicate = nullptr;
    QLineEdit* m_edDuplicateSettingsFolder = nullptr;
    QToolButton* m_btnDuplicateFolder = nullptr;
    QRadioButton* m_rbOnceDay = nullptr;
    QRadioButton* m_rbEveryRunning = nullptr;
    QLabel* m_lblLastDate = nullptr;
};

} // namespace tb::ui
