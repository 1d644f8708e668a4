#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace tb {
class Settings;
}

namespace tb::ui {

// The start password dialog (`TPasswordForm`): sets or clears the password asked at start and
// the control question that recovers it.
class PasswordForm : public QDialog {
    Q_OBJECT
public:
    explicit PasswordForm(Settings& settings, QWidget* parent = nullptr);
    void accept() override;

private:
    void updateEnabling();
    bool filled(QLineEdit* edit, const QString& label);

    Settings& m_settings;
    QCheckBox* m_chkPassword = nullptr;
    QLineEdit* m_edPassword = nullptr;
    QLineEdit* m_edRepeat = nullptr;
    QCheckBox* m_chkQuestion = nullptr;
    QLineEdit* m_edQuestion = nullptr;
    QLineEdit* m_edAnswer = nullptr;
};

} // namespace tb::ui
