#pragma once

#include "schedule/ScheduleBuild.h"
#include "storage/Drives.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;

namespace tb::ui {

// The time code dialog (`TTimeForm`): the fields of one time code of a given event kind, one page
// per kind. On OK the part text of the code is built; input that would make a broken code is
// refused with a warning and the dialog stays open.
class TimeForm : public QDialog {
    Q_OBJECT
public:
    // `part` is empty for a new code. `driveNames` fills the drive list of device events; the
    // program passes deviceNameChoices().
    TimeForm(int evType, const QString& part, const QString& caption, const QStringList& driveNames,
             QWidget* parent = nullptr);

    int evType() const { return m_evType; }
    // The part text, valid after OK.
    QString part() const { return m_part; }
    // The fields as the dialog shows them now.
    TimeCodeFields fields() const;

    void accept() override;

    // Names under which the mounted removable volumes and the labelled fixed volumes other than
    // the root are known, as the device watcher reports them; sorted, each once.
    static QStringList deviceNameChoices(const MountTableSource& source = MountTableSource());

private:
    void addPauseAndOnce(QWidget* page, QVBoxLayout* layout, int evType, const char* names[3],
                         const char* onceText, const char* everyText);
    void buildStartPage();
    void buildTimePage();
    void buildPeriodicPage();
    void buildDevicePage();
    void buildShutdownPage();
    void showFields(const TimeCodeFields& fields);
    void windowToggled(bool on);

    int m_evType = 0;
    QString m_part;
    bool m_hasAutostart = false;
    QWidget* m_pages = nullptr;

    // one pause and one once-a-day choice per untimed kind (index = kind)
    QSpinBox* m_pause[6] = {};
    QRadioButton* m_once[6] = {};
    QRadioButton* m_every[6] = {};

    QCheckBox* m_chkAutostart = nullptr;
    QLabel* m_lblAutostart = nullptr;
    QTimeEdit* m_edTime = nullptr;
    QSpinBox* m_edInterval = nullptr;
    QComboBox* m_cbUnit = nullptr;
    QCheckBox* m_chkWindow = nullptr;
    QTimeEdit* m_edFrom = nullptr;
    QTimeEdit* m_edTo = nullptr;
    QComboBox* m_cbDrive = nullptr;
};

} // namespace tb::ui
