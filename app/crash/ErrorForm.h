#pragma once

#include "app/crash/ErrorReport.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tb::crash {

// The error window (`TErrorForm`): what happened, the report text the user may add to, the
// e-mail for an answer, and the sending of the report. In automatic mode it is never shown: the
// handler sends at once, without questions or messages.
class ErrorForm : public QDialog {
    Q_OBJECT
public:
    ErrorForm(ErrorReport& report, const QString& reportText, const QString& email, const QString& proxyRecord,
              bool automatic, QWidget* parent = nullptr);

    // The Send button, and the handler itself in automatic mode. True when the service took the
    // report (the window is then closed with OK).
    bool send();
    // Opens the HTTP proxy dialog on the window's record; OK replaces it.
    void editProxy();

    QString reportText() const; // lines joined by CR LF
    QString proxyRecord() const { return m_proxyRecord; }
    bool automatic() const { return m_automatic; }

    // Closing waits while a report is on its way.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setSending(bool sending);

    ErrorReport& m_report;
    QString m_proxyRecord;
    bool m_automatic = false;
    bool m_sending = false;

    QPlainTextEdit* m_mmoReport = nullptr;
    QLineEdit* m_edEmail = nullptr;
    QLabel* m_lblSending = nullptr;
    QPushButton* m_btnProxy = nullptr;
    QPushButton* m_btnSend = nullptr;
    QPushButton* m_btnClose = nullptr;
};

} // namespace tb::crash
