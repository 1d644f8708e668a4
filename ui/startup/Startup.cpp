#include "ui/startup/Startup.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "base/Words.h"
#include "codec/Scramble.h"
#include "engine/RunLog.h"
#include "engine/StatusChannel.h"
#include "platform/Autostart.h"
#include "platform/FileUtil.h"
#include "platform/NamedBlocks.h"
#include "platform/PrivateFolder.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "store/Upgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

namespace tb {

namespace {

QString errorCaption()
{
    return u' ' + Translate(QStringLiteral("[571]Ошибка"));
}

QString formatted(const QString& pattern, const QString& value)
{
    QString text = pattern;
    text.replace(QStringLiteral("%s"), value);
    return text;
}

QString missingFileText(const QString& path)
{
    return formatted(QStringLiteral("File \"%s\" not found."), path);
}

} // namespace

// ---------------------------------------------------------------------------------------------

StartFlags StartFlags::parse(const QStringList& arguments)
{
    StartFlags f;
    for (const QString& a : arguments) {
        if (a.contains(u"minimize", Qt::CaseInsensitive))
            f.minimizedStart = true;
        if (a == u"-minimize")
            f.minimizeWindow = true;
        else if (a == u"-q")
            f.quitWhenIdle = true;
        else if (a == u"-progrestarted")
            f.restarted = true;
        else if (a == u"-startup")
            f.startedWithSession = true;
    }
    return f;
}

// ---------------------------------------------------------------------------------------------

DataModule::DataModule() = default;
DataModule::~DataModule() = default;

void DataModule::attachDatabase(const QString& path)
{
    m_settings.reset();
    m_db = std::make_unique<Database>(path, QStringLiteral("main"));
    m_settings = std::make_unique<Settings>(*m_db);
}

bool DataModule::create(StartupUi& ui)
{
    setCriticalError({});
    trace::start(dataFolder() + QStringLiteral("trace.log"));

    const QString title = AppInfo::current().title;
    const QString folder = programFolder();
    for (const QString& name : {QStringLiteral("model.spp"), QStringLiteral("zk.ini"), QStringLiteral("help/index.html")}) {
        if (!QFileInfo::exists(folder + name)) {
            ui.showMessage(title, missingFileText(folder + name), MessageIcon::Error);
            return false;
        }
    }

    Trace(QStringLiteral("DM.Create(1)"));
    QString error;
    if (!translator().load(folder + QStringLiteral("zk.lng"), &error))
        Trace(error); // texts stay untranslated; the program still works
    QString lang = readLanguageSetting(folder + QStringLiteral("zk.ini"));
    if (lang.isEmpty())
        lang = languageFromLocale();
    if (!translator().setLanguage(lang) || !translator().setDefaultLanguage(translator().currentLanguageCode(), &error)) {
        ui.showMessage(QStringLiteral("Error"),
                       lang.isEmpty() ? QStringLiteral("Unable to set language")
                                      : formatted(QStringLiteral("Unable to set the language \"%s\""), lang),
                       MessageIcon::Error);
        return false;
    }
    Trace(QStringLiteral("DM.Create(2)"));
    return true;
}

// ---------------------------------------------------------------------------------------------

bool StartupSequence::run()
{
    Trace(QStringLiteral("Init(0)"));
    m_ui.initWindow();
    translateWords();

    Trace(QStringLiteral("Init(1)"));
    // Kept for reports; Linux has no system beep to switch off.
    (void)operatingSystemKind();
    if (QHostInfo::localHostName().isEmpty())
        throw ZKError(QStringLiteral("CompName_current is empty"));

    Trace(QStringLiteral("Init(2)"));
    if (!prepareDataFolder())
        return false;
    if (!firstStartCopy())
        return false;

    // An entry of this title makes those of earlier versions redundant.
    if (autostart::exists(AppInfo::current().title))
        for (const QString& v : AppInfo::earlierVersions())
            autostart::remove(AppInfo::current().productName + u' ' + v);

    Trace(QStringLiteral("Init(3)"));
    Trace(QStringLiteral("Init(4)"));
    openDatabase();

    Trace(QStringLiteral("Init(5)"));
    writeStartSettings();

    createSharedBlocks();

    Trace(QStringLiteral("Init(7)"));
    UpdateDBVerIfNeeded(m_dm.db(), m_dm.settings(), UpgradeEnvironment{dataFolder()});
    // No run of this process has begun yet: a row showing one going on is an earlier process's.
    finishInterruptedRuns(m_dm.db());
    prepareTempFolder();

    Trace(QStringLiteral("Init(8)"));
    settingsCopy();

    Trace(QStringLiteral("Init(9)"));
    m_ui.applyGeometry();

    Trace(QStringLiteral("Init(10)"));
    // The password comes before the window's first appearance, minimized in the task bar
    // included; a window hidden in the tray asks when it is first shown.
    if (!m_ui.startsInTray(m_flags)) {
        Trace(QStringLiteral("Init(11)"));
        m_passwordPassed = m_ui.askStartPassword();
        if (!m_passwordPassed)
            return false;
    }

    for (int step = 12; step <= 17; ++step)
        Trace(QStringLiteral("Init(") + QString::number(step) + u')');

    Trace(QStringLiteral("Init(18)"));
    m_ui.loadTasks();
    // The priority setting applies to each run's own thread when the run starts: a nice value
    // given to this thread would pass to every thread and program started from it, and could
    // not be lowered again without a privilege.

    Trace(QStringLiteral("Init(19)"));
    m_ui.layoutTrayPopup();

    Trace(QStringLiteral("Init(20)"));
    m_ui.activate(m_flags);
    Trace(QStringLiteral("Init(21)"));
    return true;
}

bool StartupSequence::prepareDataFolder()
{
    const QString folder = dataFolder();
    if (!QDir().mkpath(folder)) {
        m_ui.showMessage(errorCaption(),
                         formatted(Translate(QStringLiteral("[759]Ошибка создания папки \"%s\".")), folder) + u' ' +
                             fileutil::lastSystemError(),
                         MessageIcon::Error);
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString probe = folder + QStringLiteral("testPermiss.txt");
    for (int attempt = 0; attempt < 5; ++attempt) {
        {
            QFile f(probe);
            if (f.open(QIODevice::WriteOnly))
                f.close();
        }
        QThread::msleep(100);
        if (QFileInfo::exists(probe)) {
            QFile::remove(probe);
            return true;
        }
    }
    QString text = Translate(QStringLiteral("[731]У вас недостаточно прав на запись в папку%s\"%s\""));
    text.replace(text.indexOf(QStringLiteral("%s")), 2, QStringLiteral("\n"));
    text = formatted(text, QDir::toNativeSeparators(QDir::cleanPath(folder)));
    m_ui.showMessage(errorCaption(), text + QStringLiteral("\n\n") + Translate(QStringLiteral("[256]Перезапустите программу.")),
                     MessageIcon::Error);
    return false;
}

bool StartupSequence::firstStartCopy()
{
    const QString target = dataFolder() + QLatin1String(databaseFileName);
    if (QFileInfo::exists(target))
        return true;

    QString source = programFolder() + QStringLiteral("model.spp");
    bool earlierVersion = false;
    for (const QString& v : AppInfo::earlierVersions()) {
        const QString candidate = dataFolderOfVersion(v) + QLatin1String(databaseFileName);
        if (QFileInfo::exists(candidate)) {
            source = candidate;
            earlierVersion = true;
            break;
        }
    }
    const QString failure = formatted(Translate(QStringLiteral("[639]Ошибка копирования файла \"%s\"")), source);
    QString error;
    bool copied = false;
    if (earlierVersion) {
        // That database may hold committed data in its "-wal" file still: a snapshot takes it along.
        try {
            snapshotDatabase(source, target);
            copied = true;
        } catch (const ZKError& e) {
            error = e.text();
        }
    } else {
        copied = fileutil::copyFileAtomic(source, target, &error);
    }
    if (!copied) {
        m_ui.showMessage(errorCaption(), failure + QStringLiteral(". ") + error, MessageIcon::Error);
        return false;
    }
    if (!QFileInfo::exists(target)) {
        m_ui.showMessage(errorCaption(), failure, MessageIcon::Error);
        return false;
    }
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    Trace(QStringLiteral("FirstStartPO(1)"));
    const QString autostartError =
        autostart::create(AppInfo::current().title, QCoreApplication::applicationFilePath(),
                          Translate(QStringLiteral("[704]Программа резервного копирования файлов")));
    if (!autostartError.isEmpty())
        m_ui.showMessage(errorCaption(), autostartError, MessageIcon::Error);
    Trace(QStringLiteral("FirstStartPO(2)"));
    return true;
}

void StartupSequence::openDatabase()
{
    const QString path = dataFolder() + QLatin1String(databaseFileName);
    if (!m_dm.hasDatabase())
        m_dm.attachDatabase(path);
    try {
        m_dm.db().open();
    } catch (const ZKError& e) {
        throw ZKError(QStringLiteral("Init: Error reading file TarvelBackup.tid. ") + e.text() +
                      QStringLiteral(". Probably, the file \"TarvelBackup.tid\" from old version of Tarvel Backup."));
    }
}

void StartupSequence::writeStartSettings()
{
    Settings& s = m_dm.settings();
    const AppInfo& app = AppInfo::current();
    if (s.read(QStringLiteral("GUID")).isEmpty())
        s.write(QStringLiteral("GUID"), QUuid::createUuid().toString().toUpper());
    const QDate buildDate = QDate::fromString(app.buildDate, QStringLiteral("dd.MM.yyyy"));
    s.write(QStringLiteral("LastConnectedProgram"),
            app.title + QStringLiteral("  ") + Translate(QStringLiteral("[146]Номер сборки:")) + u' ' +
                QString::number(app.build) + QStringLiteral(",  ") + Translate(QStringLiteral("[613]дата сборки:")) +
                u' ' + QLocale::system().toString(buildDate, QLocale::ShortFormat));
    if (!s.contains(QStringLiteral("DuplicateSettingsFolder"))) {
        s.write(QStringLiteral("DuplicateSettingsFolder"), dataFolder() + QStringLiteral("settings_copy"));
        s.write(QStringLiteral("DuplicateSettingsEveryRunning"), QStringLiteral("0"));
    }
}

void StartupSequence::createSharedBlocks()
{
    int traceStep = 1;
    for (const SharedBlockPlan& plan : sharedBlockPlans()) {
        Trace(QStringLiteral("Init(6.") + QString::number(traceStep++) + u')');
        try {
            namedBlocks::create(plan.name, plan.blocks);
        } catch (const std::bad_alloc&) {
            const QString context = plan.name == blockName::instructions ? QStringLiteral("CreateSharedMemory Poruch: ")
                                                                         : QStringLiteral("CreateSharedMemory: ");
            throw ZKError(context + QStringLiteral("allocation memory for block. "));
        }
    }
    Trace(QStringLiteral("Init(6.") + QString::number(traceStep) + u')');
}

void StartupSequence::prepareTempFolder()
{
    Settings& s = m_dm.settings();
    const QString stored = s.read(QStringLiteral("TempFolder"));
    const QString folder = defaultTempFolder();
    if (stored.isEmpty() || QDir::cleanPath(stored) == sharedTempFolderOfEarlierVersions()) {
        // The earlier default was one folder for every user of the computer: anyone could read
        // the archives passing through it or block it for the others.
        if (!stored.isEmpty())
            Trace(QStringLiteral("TempFolder: the shared folder \"") + stored + QStringLiteral("\" is replaced by \"") +
                  folder + u'"');
        s.write(QStringLiteral("TempFolder"), folder);
    } else if (QDir::cleanPath(stored) != folder) {
        return; // the user's own choice is checked before each run
    }
    const QString problem = checkPrivateFolder(folder);
    if (!problem.isEmpty())
        Trace(QStringLiteral("TempFolder: ") + problem);
}

bool settingsCopyDue(bool everyRunning, const QString& copyPath, const QDateTime& now)
{
    if (everyRunning)
        return true;
    const QFileInfo fi(copyPath);
    if (!fi.exists())
        return true;
    QDateTime latest = fi.lastModified();
    const QDateTime born = fi.birthTime();
    if (born.isValid() && born > latest)
        latest = born;
    return latest.date() != now.date();
}

void StartupSequence::settingsCopy()
{
    Settings& s = m_dm.settings();
    const QString folder = s.read(QStringLiteral("DuplicateSettingsFolder"));
    if (folder.isEmpty())
        return;
    try {
        const QString copy = QDir(folder).filePath(QLatin1String(databaseFileName));
        if (!settingsCopyDue(s.read(QStringLiteral("DuplicateSettingsEveryRunning")) == u"1", copy))
            return;
        const QString source = dataFolder() + QLatin1String(databaseFileName);
        const bool panel = !m_flags.minimizedStart && QFileInfo(source).size() > 5242880;
        if (panel)
            m_ui.showWaitPanel(AppInfo::current().productName + QStringLiteral(": ") +
                               Translate(QStringLiteral("[901]Дублирование файла настроек")) + QStringLiteral(" ..."));
        try {
            // A folder made here is the user's alone; one that exists is left as the user set it.
            makePrivatePath(folder);
            snapshotDatabase(source, copy);
            m_lastSettingsCopy = QDateTime::currentDateTime();
        } catch (const ZKError& e) {
            Trace(QStringLiteral("Settings copy failed: ") + e.text());
        }
        if (panel)
            m_ui.hideWaitPanel();
    } catch (...) {
        // The copy is a convenience; it never stops the start.
    }
}

// ---------------------------------------------------------------------------------------------

namespace startpassword {

bool matches(const QString& typed, const QString& storedScrambled)
{
    return typed == unscramblePassword(storedScrambled);
}

bool answerMatches(const QString& typed, const QString& storedAnswer)
{
    auto normal = [](const QString& s) {
        QString out = s.toLower();
        out.remove(QRegularExpression(QStringLiteral("\\s")));
        return out;
    };
    return normal(typed) == normal(storedAnswer);
}

QString validateNew(const QString& password)
{
    if (scramblePassword(password).size() > Settings::maxValueLength)
        return Translate(QStringLiteral("[1001]Пароль слишком длинный: его зашифрованная форма не помещается в настройках."));
    return {};
}

} // namespace startpassword

} // namespace tb
