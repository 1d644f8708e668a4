/*
 * A dialog of the report process. It shows the report text for the user to edit, asks for an
 * optional e-mail, and lets the user change the HTTP proxy record. It sends the report through the
 * report's upload on a worker thread while a local event loop keeps the window responsive. The
 * text is shown with LF line ends and handed back with CR LF. A successful send stores the e-mail
 * and proxy record through remember, and the dialog closes as accepted. In automatic mode the
 * question and the result messages are skipped.
 */
#include "app/crash/ErrorForm.h"

#include "base/AppInfo.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "ui/Dialogs.h"
#include "ui/settings/HTTPproxySettingsForm.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <thread>

namespace tb::crash {

ErrorForm::ErrorForm(ErrorReport& report, const QString& reportText, const QString& email, const QString& proxyRecord,
                     bool automatic, QWidget* parent)
    : QDialog(parent), m_report(report), m_proxyRecord(proxyRecord), m_automatic(automatic)
{
    setObjectName(QStringLiteral("TErrorForm"));
    setWindowTitle(Translate(QStringLiteral("[571]Ошибка")));

    auto* icon = new QLabel(this);
    icon->setPixmap(ui::styleIcon(QStyle::SP_MessageBoxCritical).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    auto* lblHeading = new QLabel(
        formatText(Translate(QStringLiteral("[502]Произошла ошибка в программе %s!")), {AppInfo::current().title}), this);
    lblHeading->setObjectName(QStringLiteral("lblHeading"));
    QFont headingFont = lblHeading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    lblHeading->setFont(headingFont);
    auto* lblSorry = new QLabel(
        Translate(QStringLiteral("[504]К сожалению, в программе произошла непредвиденная ошибка и программа будет закрыта.")), this);
    lblSorry->setWordWrap(true);
    auto* top = new QHBoxLayout;
    auto* topTexts = new QVBoxLayout;
    topTexts->addWidget(lblHeading);
    topTexts->addWidget(lblSorry);
    top->addWidget(icon);
    top->addLayout(topTexts, 1);

    auto* lblText = new QLabel(Translate(QStringLiteral("[508]Текст ошибки")), this);
    m_mmoReport = new QPlainTextEdit(this);
    m_mmoReport->setObjectName(QStringLiteral("mmoReport"));
    m_mmoReport->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_mmoReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_mmoReport->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The editor holds LF line ends only; reportText turns them back into CR LF.
    m_mmoReport->setPlainText(QString(reportText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_mmoReport->setMinimumHeight(200);
    lblText->setBuddy(m_mmoReport);

    auto* lblPlease = new QLabel(Translate(QStringLiteral("[509]Убедительная просьба!")), this);
    QFont pleaseFont = lblPlease->font();
    pleaseFont.setBold(true);
    pleaseFont.setUnderline(true);
    lblPlease->setFont(pleaseFont);
    auto* lblRequest = new QLabel(
        Translate(QStringLiteral("[510]Для устранения проблемы отправьте, пожалуйста, сообщение об ошибке на сайт "
                                 "разработчика.\nДля этого необходимо щелкнуть по кнопке \"Отправить\".\n\nВы можете "
                                 "оставить контактный E-mail для связи с Вами (рекомендуется).\nТакже, в окне с текстом "
                                 "ошибки, рекомендуется описать ситуацию, при которой она возникла.")),
        this);
    lblRequest->setWordWrap(true);

    auto* lblEmail = new QLabel(Translate(QStringLiteral("[209]Ваш E-mail")), this);
    m_edEmail = new QLineEdit(email, this);
    m_edEmail->setObjectName(QStringLiteral("edEmail"));
    m_edEmail->setMaxLength(100);
    lblEmail->setBuddy(m_edEmail);
    auto* lblEmailNote = new QLabel(Translate(QStringLiteral("[702]для связи с Вами (не обязательно)")), this);
    auto* emailRow = new QHBoxLayout;
    emailRow->addWidget(lblEmail);
    emailRow->addWidget(m_edEmail, 1);
    emailRow->addWidget(lblEmailNote);

    m_lblSending = new QLabel(Translate(QStringLiteral("[513]Идет отправка сообщения. Пожалуйста, подождите ...")), this);
    m_lblSending->setObjectName(QStringLiteral("lblSending"));
    QPalette red = m_lblSending->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_lblSending->setPalette(red);
    QSizePolicy keepPlace = m_lblSending->sizePolicy();
    // The hidden label keeps its place, so the layout does not shift when sending starts.
    keepPlace.setRetainSizeWhenHidden(true);
    m_lblSending->setSizePolicy(keepPlace);
    m_lblSending->hide();

    m_btnProxy = new QPushButton(Translate(QStringLiteral("[28]Настройки Proxy для HTTP")), this);
    m_btnProxy->setObjectName(QStringLiteral("btnProxy"));
    m_btnSend = new QPushButton(Translate(QStringLiteral("[166]Отправить")), this);
    m_btnSend->setObjectName(QStringLiteral("btnSend"));
    m_btnSend->setDefault(true);
    m_btnClose = new QPushButton(Translate(QStringLiteral("[50]Закрыть")), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(m_btnProxy, &QPushButton::clicked, this, &ErrorForm::editProxy);
    connect(m_btnSend, &QPushButton::clicked, this, &ErrorForm::send);
    connect(m_btnClose, &QPushButton::clicked, this, &ErrorForm::reject);
    auto* sendingRow = new QHBoxLayout;
    sendingRow->addStretch(1);
    sendingRow->addWidget(m_lblSending);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnProxy);
    buttons->addStretch(1);
    buttons->addWidget(m_btnSend);
    buttons->addWidget(m_btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addWidget(lblText);
    layout->addWidget(m_mmoReport, 1);
    layout->addSpacing(6);
    layout->addWidget(lblPlease);
    layout->addWidget(lblRequest);
    layout->addSpacing(6);
    layout->addLayout(emailRow);
    layout->addLayout(sendingRow);
    layout->addLayout(buttons);
    ui::translateWindow(this);

    m_btnSend->setFocus();
    // The size is fixed at the layout's hint, but at least 640 by 600.
    setFixedSize(sizeHint().expandedTo(QSize(640, 600)));
}

QString ErrorForm::reportText() const
{
    // "a\nb" becomes "a\r\nb", the same line ends the text had when it was given to the
    // constructor.
    return m_mmoReport->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

void ErrorForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog is centred on its screen's available area after Qt has placed it. There is no
    // move when the dialog has no screen.
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void ErrorForm::reject()
{
    // The Close button, Escape and closing the window all end up here. None of them closes the
    // dialog while a send is running.
    if (!m_sending)
        QDialog::reject();
}

void ErrorForm::setSending(bool sending)
{
    m_sending = sending;
    // Each setSending(true) in send is matched by setSending(false), which keeps the override
    // cursor stack balanced.
    if (sending)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    setEnabled(!sending);
    m_btnSend->setEnabled(!sending);
    m_lblSending->setVisible(sending);
}

void ErrorForm::editProxy()
{
    ui::HTTPproxySettingsForm dialog(m_proxyRecord, this);
    // Only an accepted proxy dialog changes the record used by the next send.
    if (dialog.exec() == QDialog::Accepted)
        m_proxyRecord = dialog.record();
}

bool ErrorForm::send()
{
    const QString email = m_edEmail->text().trimmed();
    // An interactive send with no e-mail asks first. Answering no (the default) focuses the e-mail
    // field and sends nothing.
    if (email.isEmpty() && !m_automatic &&
        !ui::askYesNo(this, u' ' + Translate(QStringLiteral("[34]Внимание!")),
                      formatText(Translate(QStringLiteral("[224]Ваш E-mail не указан.%sВ случае необходимости мы не "
                                                          "сможем связаться с вами по поводу данной ошибки.%sОтправить "
                                                          "информацию об ошибки анонимно?")),
                                 {QStringLiteral("\n"), QStringLiteral("\n\n")}),
                      false)) {
        m_edEmail->setFocus();
        return false;
    }

    // The window stays responsive (and shows that it is busy) while the request runs elsewhere.
    setSending(true);
    UploadResult result;
    const QString text = reportText();
    // The worker reads these copies rather than the widgets or the member, which the GUI thread
    // owns.
    const QString record = m_proxyRecord;
    QEventLoop wait;
    // The lambda captures locals by reference. Joining after the loop ends keeps them alive until
    // the thread has finished.
    std::thread request([&] {
        result = m_report.upload(text, email, record);
        // Queued to the loop's thread, so quit takes effect even if the upload returns before
        // wait.exec() has started.
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    request.join();
    setSending(false);

    const bool accepted = result.accepted();
    Trace(QStringLiteral("CriticalError: report ") + (accepted ? QStringLiteral("sent") : QStringLiteral("not sent")) +
          (result.failure.isEmpty() ? QString() : QStringLiteral(". Error: ") + result.failure));
    if (!m_automatic) {
        if (!accepted) {
            QString message = Translate(QStringLiteral("[588]Не удалось отправить сообщение."));
            if (!result.failure.isEmpty())
                message += QStringLiteral(" Error: ") + result.failure;
            ui::showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), message, MessageIcon::Error);
            // A failed interactive send keeps the dialog open for another try or for Close.
            return false;
        }
        QString message = Translate(QStringLiteral("[605]Информация об ошибке успешно отправлена. Благодарим Вас за помощь!"));
        if (!email.isEmpty())
            message += u'\n' + Translate(QStringLiteral("[235]При необходимости мы свяжемся с Вами в ближайшее время."));
        ui::showMessage(this, u' ' + Translate(QStringLiteral("[170]Готово!")), message, MessageIcon::Information);
    }
    // The dialog is accepted even after a failed automatic send; the return value tells the caller
    // whether the report got through.
    if (accepted)
        m_report.remember(email, m_proxyRecord);
    accept();
    return accepted;
}

} // namespace tb::crash
