/*
 * Builds two of the task editor's option pages, ZIP packing and other settings, as private
 * TaskOptionPage subclasses that are reached only through makeZipPage and makeOtherPage. Each page
 * builds and translates its controls in its constructor. The editor then calls load with the Tasks
 * row, check before leaving the page or saving, and save to add the page's columns. The ZIP page
 * writes a column only while its option is on, so an option switched off leaves the column the
 * editor already made NULL. It emits packingChanged when its choice toggles and after every load,
 * so the other pages can follow it.
 */
#include "ui/editor/TaskOptionPages.h"

#include "base/Translator.h"
#include "codec/Scramble.h"
#include "ui/Dialogs.h"
#include "ui/editor/InputChecks.h"
#include "ui/editor/OptionPageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tb::ui {

using namespace options;

// Walks up from the focus control to the page. At each QTabWidget on that path it walks up from
// the control again until it finds the ancestor that is one of that widget's tab pages, and makes
// that tab current. Nested tabs therefore each turn to the right page before the message is shown
// and the control takes the focus.
void TaskOptionPage::warn(QWidget* focus, const QString& text) const
{
    // A control on a tab that is not shown could not take the focus: its tab comes up first.
    for (QWidget* w = focus; w && w != this; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (QWidget* page = focus; page && page != tabs; page = page->parentWidget()) {
                if (tabs->indexOf(page) >= 0)
                    tabs->setCurrentWidget(page);
            }
        }
    }
    // The page itself is the parent of the message box; the const_cast lets the const helper pass
    // it.
    showMessage(const_cast<TaskOptionPage*>(this), u' ' + Translate(QStringLiteral("[34]Внимание!")), text,
                MessageIcon::Warning);
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}

void TaskOptionPage::warnEmpty(QWidget* focus, const QString& caption) const
{
    // The caption is translated and trimmed before it goes into the %s of the empty-field
    // template, so "[304]Пароль" and a plain caption both work.
    warn(focus, formatText(Translate(QStringLiteral("[828]Поле \"%s\" не заполнено.")), {Translate(caption).trimmed()}));
}

namespace {

// This list serves twice: as the field's text on a new task, and as the fallback in load when the
// ZIPDoNotCompressTypes column is NULL.
const QString kDefaultNoCompressTypes =
    QStringLiteral("avi,mpg,vob,wmv,mkv,mp4,flv,mp3,wav,bmp,tif,jpg,jpeg,pcx,gif,png,zip,rar");

// The ZIP options page. Every control below the two radio buttons sits in m_zipBox, so disabling
// the box while copying without packing disables all of them at once.
class ZipPage final : public TaskOptionPage {
public:
    explicit ZipPage(QWidget* parent) : TaskOptionPage(parent)
    {
        setObjectName(QStringLiteral("tsZIP"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(explanation(this, QStringLiteral("[642]Резервные копии можно упаковывать в ZIP-архивы.")));

        // The two radios share the page as parent, so Qt makes them exclusive. Simple copy is
        // checked from the start, so a new task does not pack.
        m_rbSimpleCopy = radio(this, "rbSimpleCopy", QStringLiteral("[388]Не упаковывать в ZIP (просто копировать)"));
        m_rbDoArchive = radio(this, "rbDoArchive", QStringLiteral("[389]Упаковывать в ZIP"));
        m_rbSimpleCopy->setChecked(true);
        layout->addWidget(m_rbSimpleCopy);
        layout->addWidget(m_rbDoArchive);

        m_zipBox = new QGroupBox(this);
        auto* grid = new QGridLayout(m_zipBox);
        grid->addWidget(new QLabel(QStringLiteral("[390]Степень сжатия"), m_zipBox), 0, 0);
        // The selected index is stored as ZIPcompressionLevel and read back the same way, so the
        // order of the entries is the stored encoding; the default is index 1.
        m_cbCompressionLevel = combo(m_zipBox, "cbCompressionLevel",
                                     {QStringLiteral("[393]Без сжатия"), QStringLiteral("[394]Быстрая (рекомендуется)"),
                                      QStringLiteral("[395]Обычная"), QStringLiteral("[396]Максимальная")},
                                     1);
        m_cbCompressionLevel->setAccessibleName(QStringLiteral("[390]Степень сжатия"));
        grid->addWidget(m_cbCompressionLevel, 0, 1, 1, 2);

        m_chkEncrypt = checkBox(m_zipBox, "chkEncrypt", QStringLiteral("[171]Защитить паролем"));
        grid->addWidget(m_chkEncrypt, 1, 0, 1, 3);
        grid->addWidget(new QLabel(QStringLiteral("[127]Метод шифрования"), m_zipBox), 2, 0);
        // As with the compression level, the index is the stored ZIPEncryptMethod value, so the
        // entries must keep their order.
        m_cbEncrypt = combo(m_zipBox, "cbEncrypt",
                            {QStringLiteral("pkZip Classic"), QStringLiteral("128-bit  AES (strong)"),
                             QStringLiteral("192-bit  AES"), QStringLiteral("256-bit  AES (stronger)")});
        m_cbEncrypt->setAccessibleName(QStringLiteral("[127]Метод шифрования"));
        grid->addWidget(m_cbEncrypt, 2, 1, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("[304]Пароль"), m_zipBox), 3, 0);
        m_edPwdZip = password("edPwdZip");
        m_edPwdZip->setAccessibleName(QStringLiteral("[304]Пароль"));
        grid->addWidget(m_edPwdZip, 3, 1, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("[303]Пароль (еще раз)"), m_zipBox), 4, 0);
        m_edPwdZip2 = password("edPwdZip2");
        m_edPwdZip2->setAccessibleName(QStringLiteral("[303]Пароль (еще раз)"));
        grid->addWidget(m_edPwdZip2, 4, 1, 1, 2);
        m_chkShowPwdZIP = checkBox(m_zipBox, "chkShowPwdZIP", QStringLiteral("[801]Отображать пароль при вводе"));
        grid->addWidget(m_chkShowPwdZIP, 5, 1, 1, 2);

        // These radios have m_zipBox as parent and so form an exclusive pair separate from the
        // packing pair.
        m_rbMonolitArch = radio(m_zipBox, "rbMonolitArch", QStringLiteral("[398]Не разделять архивы"));
        m_rbSplitArch = radio(m_zipBox, "rbSplitArch", QStringLiteral("[399]Разделять архив на тома по"));
        m_rbMonolitArch->setChecked(true);
        // Volume size in megabytes, limited to 1..2147, with 30 as the default, matching the
        // fallback in load.
        m_spnTomSizeCustomArch = spin(m_zipBox, "spnTomSizeCustomArch", 1, 2147, 30);
        m_spnTomSizeCustomArch->setAccessibleName(QStringLiteral("[399]Разделять архив на тома по"));
        grid->addWidget(m_rbMonolitArch, 6, 0, 1, 3);
        grid->addWidget(m_rbSplitArch, 7, 0);
        auto* volume = new QHBoxLayout;
        volume->addWidget(m_spnTomSizeCustomArch);
        volume->addWidget(new QLabel(QStringLiteral("[392]Мб"), m_zipBox));
        volume->addStretch();
        grid->addLayout(volume, 7, 1, 1, 2);

        grid->addWidget(new QLabel(QStringLiteral("[984]Не сжимать файлы следующих типов"), m_zipBox), 8, 0, 1, 3);
        m_edDoNotCompressTypes = lineEdit(m_zipBox, "edDoNotCompressTypes", 252);
        m_edDoNotCompressTypes->setText(kDefaultNoCompressTypes);
        m_edDoNotCompressTypes->setAccessibleName(QStringLiteral("[984]Не сжимать файлы следующих типов"));
        grid->addWidget(m_edDoNotCompressTypes, 9, 0, 1, 3);
        grid->setColumnStretch(1, 1);
        layout->addWidget(m_zipBox);
        layout->addStretch();

        // Each of these buttons changes which controls are enabled. toggled fires when a button is
        // checked and when it is unchecked, so choosing simple copy also reaches updateControls
        // through m_rbDoArchive turning off.
        for (QAbstractButton* b : {static_cast<QAbstractButton*>(m_rbDoArchive), static_cast<QAbstractButton*>(m_chkEncrypt),
                                   static_cast<QAbstractButton*>(m_chkShowPwdZIP), static_cast<QAbstractButton*>(m_rbSplitArch)})
            connect(b, &QAbstractButton::toggled, this, [this] { updateControls(); });
        connect(m_rbDoArchive, &QRadioButton::toggled, this, [this](bool on) { emit packingChanged(on); });
        translateWindow(this);
        // Runs once so that the initial state matches the defaults: no packing, with the box
        // disabled.
        updateControls();
    }

    // A NULL column loads as the constructor's default. Encryption counts as on whenever
    // ZIPEncryptMethod holds any text, because save writes that column only while encryption is
    // on.
    void load(const QVariantMap& row) override
    {
        const bool packing = flag(row, "DoArchive");
        (packing ? m_rbDoArchive : m_rbSimpleCopy)->setChecked(true);
        setIndex(m_cbCompressionLevel, number(row, "ZIPcompressionLevel", 1));
        const bool encrypted = !text(row, "ZIPEncryptMethod").isEmpty();
        m_chkEncrypt->setChecked(encrypted);
        setIndex(m_cbEncrypt, number(row, "ZIPEncryptMethod", 0));
        // The stored password never comes back in clear: empty fields keep it.
        m_storedPassword = encrypted ? text(row, "ZIPpassword") : QString();
        m_edPwdZip->clear();
        m_edPwdZip2->clear();
        // A stored password shows only as a placeholder hint in both empty fields, so the user can
        // see one exists without seeing it.
        const QString placeholder =
            m_storedPassword.isEmpty() ? QString() : Translate(QStringLiteral("[1840]Пароль задан"));
        m_edPwdZip->setPlaceholderText(placeholder);
        m_edPwdZip2->setPlaceholderText(placeholder);
        (flag(row, "ZIPSplit") ? m_rbSplitArch : m_rbMonolitArch)->setChecked(true);
        m_spnTomSizeCustomArch->setValue(number(row, "ZIPVolumeSize", 30));
        m_edDoNotCompressTypes->setText(text(row, "ZIPDoNotCompressTypes", kDefaultNoCompressTypes));
        updateControls();
        // setChecked on a button that is already checked emits no toggled, so the editor is told
        // the packing state explicitly after each load.
        emit packingChanged(packing);
    }

    // Nothing is checked while not packing. The password checks run only while encryption is on
    // and the stored password is not kept. The repetition is compared only while the password is
    // hidden. The type list is checked last. Example: with a stored password and both fields
    // empty, keepsStoredPassword is true and the password checks are skipped.
    bool check() override
    {
        if (!m_rbDoArchive->isChecked())
            return true;
        if (m_chkEncrypt->isChecked() && !keepsStoredPassword()) {
            if (m_edPwdZip->text().isEmpty()) {
                warnEmpty(m_edPwdZip, QStringLiteral("[304]Пароль"));
                return false;
            }
            if (!m_chkShowPwdZIP->isChecked()) {
                if (m_edPwdZip2->text().isEmpty()) {
                    warnEmpty(m_edPwdZip2, QStringLiteral("[303]Пароль (еще раз)"));
                    return false;
                }
                if (m_edPwdZip2->text() != m_edPwdZip->text()) {
                    warn(m_edPwdZip2, Translate(QStringLiteral("[310]Пароль и повторно введенный пароль не совпадают.")));
                    return false;
                }
            }
        }
        const QString types = m_edDoNotCompressTypes->text();
        // A null QChar means no invalid character was found; any other value rejects the whole
        // list.
        if (!firstInvalidFileNameChar(types).isNull()) {
            warn(m_edDoNotCompressTypes,
                 formatText(Translate(QStringLiteral("[37]Строка \"%s\" содержит недопустимые символы.")), {types}));
            return false;
        }
        return true;
    }

    // Writes DoArchive always and the other ZIP columns only while packing. The method and
    // password go only with encryption, and ZIPSplit and ZIPVolumeSize only with splitting, so a
    // switched-off option leaves its columns NULL.
    void save(QVariantMap& columns) const override
    {
        const bool packing = m_rbDoArchive->isChecked();
        columns[QStringLiteral("DoArchive")] = packing;
        if (!packing)
            return;
        columns[QStringLiteral("ZIPcompressionLevel")] = m_cbCompressionLevel->currentIndex();
        if (m_chkEncrypt->isChecked()) {
            columns[QStringLiteral("ZIPEncryptMethod")] = m_cbEncrypt->currentIndex();
            // A kept password is written back exactly as it was read, already scrambled; only a
            // newly typed one is passed through scramblePassword.
            columns[QStringLiteral("ZIPpassword")] =
                keepsStoredPassword() ? m_storedPassword : scramblePassword(m_edPwdZip->text());
        }
        if (m_rbSplitArch->isChecked()) {
            columns[QStringLiteral("ZIPSplit")] = true;
            columns[QStringLiteral("ZIPVolumeSize")] = m_spnTomSizeCustomArch->value();
        }
        columns[QStringLiteral("ZIPDoNotCompressTypes")] = m_edDoNotCompressTypes->text().trimmed();
    }

    QString helpTopic() const override { return QStringLiteral("CreateNewTask"); }
    QString helpAnchor() const override { return QStringLiteral("ZIP"); }

private:
    QLineEdit* password(const char* name)
    {
        QLineEdit* ed = lineEdit(m_zipBox, name, 150);
        ed->setEchoMode(QLineEdit::Password);
        return ed;
    }
    // Keeps the stored password only when one exists and both fields are empty. Typing into either
    // field means the user wants a new password, which check then requires to be complete.
    bool keepsStoredPassword() const
    {
        return !m_storedPassword.isEmpty() && m_edPwdZip->text().isEmpty() && m_edPwdZip2->text().isEmpty();
    }
    // The order matters: enable() sets all four password controls from the encryption box, and the
    // next line then overrides the repeat field alone. m_zipBox, when disabled, disables all of
    // them whatever their own state.
    void updateControls()
    {
        const bool packing = m_rbDoArchive->isChecked();
        m_zipBox->setEnabled(packing);
        enable({m_cbEncrypt, m_edPwdZip, m_edPwdZip2, m_chkShowPwdZIP}, m_chkEncrypt->isChecked());
        // A shown password is typed once: the repetition is not compared then.
        m_edPwdZip2->setEnabled(m_chkEncrypt->isChecked() && !m_chkShowPwdZIP->isChecked());
        // Only the first field switches echo mode; the second is disabled while the password is
        // shown.
        const auto echo = m_chkShowPwdZIP->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
        m_edPwdZip->setEchoMode(echo);
        m_spnTomSizeCustomArch->setEnabled(m_rbSplitArch->isChecked());
    }

    QRadioButton* m_rbDoArchive = nullptr;
    QRadioButton* m_rbSimpleCopy = nullptr;
    QGroupBox* m_zipBox = nullptr;
    QComboBox* m_cbCompressionLevel = nullptr;
    QCheckBox* m_chkEncrypt = nullptr;
    QComboBox* m_cbEncrypt = nullptr;
    QLineEdit* m_edPwdZip = nullptr;
    QLineEdit* m_edPwdZip2 = nullptr;
    QCheckBox* m_chkShowPwdZIP = nullptr;
    QRadioButton* m_rbMonolitArch = nullptr;
    QRadioButton* m_rbSplitArch = nullptr;
    QSpinBox* m_spnTomSizeCustomArch = nullptr;
    QLineEdit* m_edDoNotCompressTypes = nullptr;
    QString m_storedPassword; // scrambled, as in the row
};

// The values of `ActionAfterTask` in the order of the list.
const char* const kActions[] = {"", "logoff", "reboot", "shutdown", "hibernate", "sleep"};

// The page of other settings. It has no checks, and it writes all four of its columns on every
// save.
class OtherPage final : public TaskOptionPage {
public:
    explicit OtherPage(QWidget* parent) : TaskOptionPage(parent)
    {
        setObjectName(QStringLiteral("tsOther"));
        auto* layout = new QVBoxLayout(this);
        m_chkNeedStorePath =
            checkBox(this, "chkNeedStorePath", QStringLiteral("[856]Сохранять полные пути при добавлении в резервную копию"));
        m_chkEmptyFoldersEnabled =
            checkBox(this, "chkEmptyFoldersEnabled", QStringLiteral("[265]Добавлять пустые папки в резервную копию"));
        // Adding empty folders defaults to on, in line with the true fallback in load.
        m_chkEmptyFoldersEnabled->setChecked(true);
        m_chkVerifyAfterRun = checkBox(this, "chkVerifyAfterRun",
                                       QStringLiteral("[1864]Проверять резервную копию после каждого выполнения"));
        layout->addWidget(m_chkNeedStorePath);
        layout->addWidget(m_chkEmptyFoldersEnabled);
        layout->addWidget(m_chkVerifyAfterRun);
        auto* box = new QGroupBox(QStringLiteral("[688] Действие после выполнения задания "), this);
        auto* row = new QHBoxLayout(box);
        row->addWidget(new QLabel(QStringLiteral("[609]Действие"), box));
        m_cbActionAfterTask = combo(box, "cbActionAfterTask",
                                    {QStringLiteral("[668]Нет"), QStringLiteral("[406]Выйти из системы"),
                                     QStringLiteral("[445]Перезагрузить ПК"), QStringLiteral("[467]Выключить ПК"),
                                     QStringLiteral("[498]Перейти в спящий режим"),
                                     QStringLiteral("[622]Перейти в ждущий режим")});
        row->addWidget(m_cbActionAfterTask, 1);
        layout->addWidget(box);
        layout->addStretch();
        translateWindow(this);
    }

    // The action is trimmed and lowercased before it is matched against kActions; empty or unknown
    // text selects index 0. Example: "Reboot " becomes "reboot" and selects index 2.
    void load(const QVariantMap& row) override
    {
        m_chkNeedStorePath->setChecked(flag(row, "NeedStorePath"));
        m_chkEmptyFoldersEnabled->setChecked(flag(row, "isEmptyFoldersEnabled", true));
        m_chkVerifyAfterRun->setChecked(flag(row, "VerifyAfterRun"));
        const QString action = text(row, "ActionAfterTask").trimmed().toLower();
        int index = 0;
        for (int i = 0; i < int(std::size(kActions)); ++i) {
            if (action == QLatin1String(kActions[i]))
                index = i;
        }
        m_cbActionAfterTask->setCurrentIndex(index);
    }
    bool check() override { return true; }
    void save(QVariantMap& columns) const override
    {
        columns[QStringLiteral("NeedStorePath")] = m_chkNeedStorePath->isChecked();
        columns[QStringLiteral("isEmptyFoldersEnabled")] = m_chkEmptyFoldersEnabled->isChecked();
        columns[QStringLiteral("VerifyAfterRun")] = m_chkVerifyAfterRun->isChecked();
        // The combo index maps straight back through kActions, so the combo items must stay in
        // kActions order. Index 0 writes an empty string.
        columns[QStringLiteral("ActionAfterTask")] = QString::fromLatin1(kActions[m_cbActionAfterTask->currentIndex()]);
    }
    QString helpTopic() const override { return QStringLiteral("AdditionalTaskProperties"); }
    QString helpAnchor() const override { return QStringLiteral("Other"); }

private:
    QCheckBox* m_chkNeedStorePath = nullptr;
    QCheckBox* m_chkEmptyFoldersEnabled = nullptr;
    QCheckBox* m_chkVerifyAfterRun = nullptr;
    QComboBox* m_cbActionAfterTask = nullptr;
};

} // namespace

// The page is parented to `parent`, and Qt ownership deletes it together with that widget.
TaskOptionPage* makeZipPage(QWidget* parent)
{
    return new ZipPage(parent);
}

TaskOptionPage* makeOtherPage(QWidget* parent)
{
    return new OtherPage(parent);
}

} // namespace tb::ui
