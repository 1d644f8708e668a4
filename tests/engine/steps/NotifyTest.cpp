// What runs send out at their end, against a real SMTP server on loopback: the detailed and short
// reports with their subjects and attachments, the decision by the run's result, the on-screen
// texts, group reports, and the after-run action a run publishes.
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StatusLines.h"
#include "codec/StoragePaths.h"
#include "engine/StatusChannel.h"
#include "engine/steps/Notify.h"
#include "engine/steps/TaskSteps.h"
#include "mail/Translit.h"
#include "tests/engine/RunFixture.h"
#include "tests/ftp/FtpPeers.h"
#include "tests/mail/SmtpPeer.h"

#include <QDir>

#include <QJsonArray>
#include <QRandomGenerator>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// Stops the test at once when a peer could not start, and prints the peer's own start error, so no
// later step talks to a server that is not there.
#define ASSERT_STARTED(peer) ASSERT_TRUE((peer).started()) << (peer).startError().toStdString()

// The notification types: 1 always, 2 with errors, 3 with errors or warnings, others never.
TEST(NotifyRule, Decision)
{
    // Each row pairs a notification type and the run's error and warning flags with whether a
    // report should go out. The last three rows give types 0, 4 and -1 with both flags set, and
    // each expects no report.
    const struct {
        int type;
        bool errors, warnings, send;
    } cases[] = {
        {1, false, false, true}, {1, true, true, true},    {2, false, false, false}, {2, false, true, false},
        {2, true, false, true},  {3, false, false, false}, {3, false, true, true},   {3, true, false, true},
        {0, true, true, false},  {4, true, true, false},   {-1, true, true, false},
    };
    // The streamed values name the failing row; without them a failure inside the loop would show
    // only the line of the check.
    for (const auto& c : cases)
        EXPECT_EQ(notifyDecision(c.type, c.errors, c.warnings), c.send)
            << c.type << " errors " << c.errors << " warnings " << c.warnings;
}

// Fixture for tests that run real tasks against loopback mail peers. Its helpers build the mail
// columns, merge overrides into them, write the sources and read attachment names back out of a
// received mail.
class NotifyTest : public RunFixture {
protected:
    // The mail columns of a task or group that reports to the peer.
    QVariantMap mailColumns(int port, int notifyType) const
    {
        // Both reports are on: the detailed one goes to one address in language 0, the short one
        // to another in language 1. The subject template holds [CompName], [TaskName] and
        // [Result], so tests can check what each becomes.
        return {{QStringLiteral("EmailNotifyType"), notifyType},
                {QStringLiteral("FromEmail"), QStringLiteral("backup@example.com")},
                {QStringLiteral("SMTPhost"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("SMTPport"), port},
                {QStringLiteral("IsSMTPauth"), false},
                {QStringLiteral("Subject"), QStringLiteral("Tarvel Backup([CompName]): [TaskName] -[Result]")},
                {QStringLiteral("isDetailedReport"), true},
                {QStringLiteral("DetailedRecipients"), QStringLiteral("admin@example.com")},
                {QStringLiteral("DetailedLanguage"), 0},
                {QStringLiteral("isShortReport"), true},
                {QStringLiteral("ShortRecipients"), QStringLiteral("phone@example.com")},
                {QStringLiteral("ShortLanguage"), 1}};
    }
    // Takes `columns` by value and inserts each key of `more` over it, so `more` wins on a clash.
    // For example, with(mailColumns(p, 3), {{"BackupType", 2}}) keeps every mail column and sets
    // BackupType to 2.
    static QVariantMap with(QVariantMap columns, const QVariantMap& more)
    {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            columns.insert(it.key(), it.value());
        return columns;
    }
    // Collects the "name" of each entry of the parsed "attachments" array, in the order the mail
    // lists them; a mail with no such array gives an empty list, which the tests read as nothing
    // attached.
    static QStringList attachmentNames(const ReceivedMail& mail)
    {
        QStringList names;
        for (const QJsonValue& a : mail.parsed.value(QStringLiteral("attachments")).toArray())
            names << a.toObject().value(QStringLiteral("name")).toString();
        return names;
    }
    // Runs a task that backs up `src` into an archive in `storage`, with `columns` on top.
    RunOutcome runArchiveTask(const QVariantMap& columns)
    {
        TSourceData s;
        s.fullpath = dir.file(QStringLiteral("src"));
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        TStoragePath storage;
        storage.fullpath = dir.file(QStringLiteral("storage"));
        // The base columns make a full archive (BackupType 1) at compression level 0, so the
        // archive's size follows the size of the sources. `columns` is merged last and may
        // override any of them, as the first test does with BackupType 2.
        const int task = data.addTask(
            QStringLiteral("Documents"), -1, 1,
            with({{QStringLiteral("BackupType"), 1},
                  {QStringLiteral("DoArchive"), true},
                  {QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), {s})},
                  {QStringLiteral("StoragePaths"), PackStoragePathsText({storage})},
                  {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
                  {QStringLiteral("ZIPcompressionLevel"), 0}},
                 columns));
        // The program's own run steps are used, notification included, so the mails the tests
        // expect come from this run.
        return runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), makeRunSteps());
    }
    // Writes a small text file and a file of `randomBytes` pseudo-random bytes; random data barely
    // compresses, so a stored archive ends up close to the given size and its volume count is
    // predictable.
    void writeSources(int randomBytes)
    {
        dir.write(QStringLiteral("src/a.txt"), "alpha\n");
        // Uninitialized is enough because the loop below overwrites every byte.
        QByteArray noise(randomBytes, Qt::Uninitialized);
        // The fixed seed makes the noise the same on every run of the test.
        QRandomGenerator gen(3);
        for (char& c : noise)
            c = char(gen.generate());
        dir.write(QStringLiteral("src/noise.bin"), noise);
    }
};

// A differential archive run with a warning (a pipe among the sources) sends both reports: the
// detailed one with the run log and the split archive attached volume by volume, the short one in
// English; the run log names the recipients.
TEST_F(NotifyTest, ReportsOfAnArchiveRunCarryItsVolumes)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    // 2500 KiB of noise split at volume size 1 gives the three files this test checks: the .zip
    // and the volumes .z01 and .z02, together still under the attachment limit of 5.
    writeSources(2500 * 1024);
    // mkfifo returns 0 on success; a failure here would leave the run without the warning this
    // test depends on.
    ASSERT_EQ(::mkfifo(dir.file(QStringLiteral("src/pipe")).toLocal8Bit().constData(), 0600), 0);
    const RunOutcome out = runArchiveTask(with(mailColumns(peer.port(), 3), {{QStringLiteral("BackupType"), 2},
                                                                            {QStringLiteral("ZIPSplit"), true},
                                                                            {QStringLiteral("ZIPVolumeSize"), 1},
                                                                            {QStringLiteral("AttachZIP_maxSizeMB"), 5}}));
    // Status 3 is the warnings result, the one the subject's "-Warnings" ending names.
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    const QVector<ReceivedMail> mails = peer.mails();
    // The peer keeps mails in the order they arrived, so the detailed report is first and the
    // short one second.
    ASSERT_EQ(mails.size(), 2) << out.text().toStdString();
    const ReceivedMail& detailed = mails[0];
    EXPECT_EQ(detailed.envelopeTo, QStringList{QStringLiteral("admin@example.com")});
    // Only the ends of the subject are checked, because [CompName] becomes the name of the machine
    // the test runs on.
    const QString subject = detailed.header(QStringLiteral("subject"));
    EXPECT_TRUE(subject.startsWith(QStringLiteral("Tarvel Backup("))) << subject.toStdString();
    EXPECT_TRUE(subject.endsWith(QStringLiteral("): Documents -Warnings"))) << subject.toStdString();
    EXPECT_TRUE(detailed.header(QStringLiteral("body")).contains(tr(QStringLiteral("[831]Окончание выполнения задания."))));
    const QStringList names = attachmentNames(detailed);
    // The .zip comes first, then the volumes in number order; the short report carries the very
    // same list, checked below.
    ASSERT_EQ(names.size(), 3);
    EXPECT_TRUE(names[0].endsWith(QStringLiteral(".zip")));
    EXPECT_TRUE(names[1].endsWith(QStringLiteral(".z01")));
    EXPECT_TRUE(names[2].endsWith(QStringLiteral(".z02")));
    EXPECT_EQ(attachmentNames(mails[1]), names);

    const ReceivedMail& brief = mails[1];
    EXPECT_EQ(brief.envelopeTo, QStringList{QStringLiteral("phone@example.com")});
    // ShortLanguage 1 gives the English text, and the short body is nothing but the short result
    // text in its warnings form.
    EXPECT_EQ(brief.header(QStringLiteral("body")), QStringLiteral("Warnings, see the run log for details."));
    // The run log names each recipient list after an "E-mail: " prefix, one line for the detailed
    // report and one for the short.
    EXPECT_TRUE(out.has(QStringLiteral("E-mail: ") + tr(QStringLiteral("[632]Отчет был отправлен по E-mail следующим получателям:")) +
                        QStringLiteral(" admin@example.com")));
    EXPECT_TRUE(out.has(QStringLiteral("E-mail: ") +
                        tr(QStringLiteral("[576]Краткий отчет был отправлен по E-mail следующим получателям:")) +
                        QStringLiteral(" phone@example.com")));
    // This line is logged only when something is attached; the over-the-limit test checks that it
    // is absent.
    EXPECT_TRUE(out.has(tr(QStringLiteral("[318]Отправка отчета по e-mail с вложением..."))));
}

// Volumes are attached only when all of them together are strictly below the limit.
TEST_F(NotifyTest, AttachmentsOnlyBelowTheLimit)
{
    // 1048576 is exactly 1 MiB, the limit for a limit of 1: that total attaches nothing, while one
    // byte less attaches both volumes. Both files are rewritten in each pass, so the sizes of the
    // first pass do not carry over.
    for (const qint64 total : {qint64(1048576), qint64(1048575)}) {
        SCOPED_TRACE(total);
        dir.write(QStringLiteral("a.zip"), QByteArray(600 * 1024, 'z'));
        dir.write(QStringLiteral("a.z01"), QByteArray(total - 600 * 1024, 'v'));
        // The expected list puts the .zip before its .z01 volume.
        const QStringList volumes = attachableVolumes(dir.file(QStringLiteral("a.zip")), 1);
        if (total == 1048576)
            EXPECT_TRUE(volumes.isEmpty());
        else
            EXPECT_EQ(volumes, (QStringList{dir.file(QStringLiteral("a.zip")), dir.file(QStringLiteral("a.z01"))}));
    }
}

// A run whose first storage is on FTP builds its archive in the temporary folder: the report
// carries its volumes, and the archive is gone from the temporary folder after the run.
TEST_F(NotifyTest, TheTemporaryArchiveOfAnFtpStorageIsAttachedThenRemoved)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    const QString ftpHome = dir.file(QStringLiteral("ftphome"));
    QDir().mkpath(ftpHome);
    // The FTP peer serves ftpHome for user/pw, so the storage path "/backups" ends up as
    // ftpHome/backups on disk, where the listing below looks.
    FtpPeer ftp({QStringLiteral("ftp"), ftpHome, QStringLiteral("user"), QStringLiteral("pw")});
    ASSERT_STARTED(ftp);
    writeSources(1500 * 1024);
    FTPSettings settings;
    settings.address = QStringLiteral("127.0.0.1");
    settings.port = QString::number(ftp.port());
    settings.login = QStringLiteral("user");
    settings.password = QStringLiteral("pw");
    settings.isPassiveMode = true;
    settings.tryCount = 1;
    TSourceData s;
    s.fullpath = dir.file(QStringLiteral("src"));
    s.objectType = 1;
    s.masks = QStringLiteral("*.*");
    TStoragePath storage;
    storage.fullpath = QStringLiteral("/backups");
    // FtpStorage with the packed settings in accessParam makes storage 1 remote, which is what
    // sends the archive through the temporary folder.
    storage.TypePath = FtpStorage;
    storage.accessParam = BuildFTPSettings(settings);
    // The short report is turned off, so exactly one mail is expected; notification type 1 sends
    // on success as well.
    const int task = data.addTask(
        QStringLiteral("Documents"), -1, 1,
        with(mailColumns(peer.port(), 1), {{QStringLiteral("isShortReport"), false},
                                           {QStringLiteral("BackupType"), 1},
                                           {QStringLiteral("DoArchive"), true},
                                           {QStringLiteral("ZIPSplit"), true},
                                           {QStringLiteral("ZIPVolumeSize"), 1},
                                           {QStringLiteral("AttachZIP_maxSizeMB"), 5},
                                           {QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), {s})},
                                           {QStringLiteral("StoragePaths"), PackStoragePathsText({storage})},
                                           {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
                                           {QStringLiteral("ZIPcompressionLevel"), 0}}));
    const RunOutcome out = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), makeRunSteps());
    // Status 1 is a successful run.
    ASSERT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    ASSERT_EQ(peer.mails().size(), 1) << out.text().toStdString();
    const QStringList names = attachmentNames(peer.mails()[0]);
    // 1500 KiB of noise over volumes of size 1 gives two files, the .zip and one .z01.
    ASSERT_EQ(names.size(), 2);
    EXPECT_TRUE(names[0].endsWith(QStringLiteral(".zip")));
    EXPECT_TRUE(names[1].endsWith(QStringLiteral(".z01")));
    // The same volumes are on the server, and none is left in the temporary folder.
    EXPECT_EQ(QDir(ftpHome + QStringLiteral("/backups")).entryList(QDir::Files), (QStringList{names[1], names[0]}));
    // Only the top of the test folder is listed, with patterns that match a .zip and its numbered
    // volumes.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.zip"), QStringLiteral("*.z0*")}, QDir::Files).isEmpty());
}

// An archive over the limit is not attached.
TEST_F(NotifyTest, AnArchiveOverTheLimitIsNotAttached)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    // 1 MiB plus 1000 random bytes, stored without compression alongside a.txt, puts the archive
    // over a limit of 1.
    writeSources(1024 * 1024 + 1000); // stored: the archive is a little over 1 MiB
    const RunOutcome out = runArchiveTask(
        with(mailColumns(peer.port(), 1),
             {{QStringLiteral("isShortReport"), false}, {QStringLiteral("AttachZIP_maxSizeMB"), 1}}));
    ASSERT_EQ(peer.mails().size(), 1) << out.text().toStdString();
    EXPECT_TRUE(attachmentNames(peer.mails()[0]).isEmpty());
    // No attaching line is logged either, since nothing was attached.
    EXPECT_FALSE(out.has(tr(QStringLiteral("[318]Отправка отчета по e-mail с вложением..."))));
}

// The notification types against the run's result, and a mail that cannot go out: the run's
// result is the one it had before the notifications.
TEST_F(NotifyTest, TheResultDecidesAndAFailedMailDoesNotChangeIt)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    // The second peer accepts only the login bob:s3cret, so the wrong password given below is
    // refused.
    SmtpPeer guarded({QStringLiteral("--login"), QStringLiteral("bob:s3cret")});
    ASSERT_STARTED(guarded);
    // `mails` is how many mails the first peer gets in this case, `status` the run's expected
    // result and `errorLine` whether the mail-failure error is logged.
    struct Case {
        const char* name;
        int type;
        bool warning; // the run writes a warning
        bool reachable;
        int mails;
        int status;
        bool errorLine;
    };
    const Case cases[] = {
        {"type 2 with warnings only sends nothing", 2, true, true, 0, 3, false},
        {"type 3 with warnings sends", 3, true, true, 2, 3, false},
        {"type 2 after success sends nothing and adds nothing", 2, false, false, 0, 1, false},
        {"an unreachable server leaves the result", 1, false, false, 0, 1, true},
        {"a refused login leaves the result", 1, true, true, 0, 3, true},
    };
    // The first peer keeps every mail across cases, so its count is checked as a running total.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The login case is chosen by its name containing "login", so renaming that case changes
        // which peer it uses.
        const bool login = QByteArray(c.name).contains("login");
        // Port 1 on loopback stands for a server nobody listens on; the login case goes to the
        // guarded peer and all others to the plain one.
        QVariantMap columns = mailColumns(!c.reachable ? 1 : login ? guarded.port() : peer.port(), c.type);
        if (login) {
            columns.insert(QStringLiteral("IsSMTPauth"), true);
            columns.insert(QStringLiteral("SMTPlogin"), QStringLiteral("bob"));
            // The password is stored scrambled, as the task's SMTPpwd column holds it.
            columns.insert(QStringLiteral("SMTPpwd"), scramblePassword(QStringLiteral("wrong")));
            // The peer offers no encryption: the login goes only by the explicit choice of none.
            columns.insert(QStringLiteral("SMTPSecurity"), 0);
        }
        const int task = addRunnableTask(QStringLiteral("Mail"), -1, 1, columns);
        RunSteps steps = quietSteps();
        // The replaced scan step logs a warning and reports nothing to back up, so the run ends
        // with status 3 without copying anything.
        if (c.warning)
            steps.scan = [](TBSThread& run) {
                run.AddTimedLog(QStringLiteral("Warning: one file was locked"));
                return StepResult::NothingToBackUp;
            };
        // Notification uses the program's real notifyTask and services, so mail really goes out;
        // the other quiet steps stay.
        steps.notifyTask = [](TBSThread& run, const NotifyOutcome& outcome) {
            notifyTask(run, outcome, programNotifyServices());
        };
        const RunOutcome out = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
        // Only the type-3 case sends, two mails at once: the detailed and the short report.
        sent += c.mails;
        EXPECT_EQ(peer.mails().size(), sent);
        EXPECT_EQ(out.status.toInt(), c.status) << out.text().toStdString();
        // The mail-failure error is logged only for the unreachable server and the refused login,
        // and in both the status stays what the run had.
        EXPECT_EQ(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[568]Отправка отчета по E-mail не удалась."))),
                  c.errorLine)
            << out.text().toStdString();
        if (login) {
            // formatText fills the %s places in order: the host first, then the user.
            EXPECT_TRUE(out.has(formatText(tr(QStringLiteral("[857]Ошибка аутентификации на почтовом сервере \"%s\" для пользователя: %s.")),
                                           {QStringLiteral("127.0.0.1"), QStringLiteral("bob")})))
                << out.text().toStdString();
        }
    }
    // With warnings the short report in English names them.
    ASSERT_EQ(peer.mails().size(), 2);
    // The second mail the plain peer ever got is the short report of the type-3 case, the only
    // case that sent.
    EXPECT_EQ(peer.mails()[1].header(QStringLiteral("body")), QStringLiteral("Warnings, see the run log for details."));
}

// Subjects: placeholders replaced, then cut to 54 characters; the transliterated form for
// language 2; the short result texts in both languages.
TEST_F(NotifyTest, SubjectsAndShortTexts)
{
    // The false flag puts the name in [TaskName] and leaves [GroupName] as it is; with true, as
    // below, the name goes to [GroupName] instead.
    const QString subject = reportSubject(QStringLiteral("[CompName]: [TaskName] [GroupName] - [Result]"),
                                          QStringLiteral("office-pc"), QStringLiteral("Документы"), false,
                                          QStringLiteral("Errors"));
    EXPECT_EQ(subject, QStringLiteral("office-pc: Документы [GroupName] - Errors"));
    // 60 letters plus " OK" make 63 characters; the cut to 54 keeps only letters of the name.
    const QString longName(60, u'x');
    EXPECT_EQ(reportSubject(QStringLiteral("[GroupName] [Result]"), {}, longName, true, QStringLiteral("OK")),
              longName.left(54));
    EXPECT_EQ(mail::translit(QStringLiteral("Ошибки: Щука")), QStringLiteral("Oshibki: Schuka"));

    // Errors win over warnings in the text; the fourth argument false drops the pointer to the run
    // log; an empty language takes the dictionary's texts, as the last case builds them.
    EXPECT_EQ(shortResultText(false, false, QStringLiteral("en")), QStringLiteral("completed successfully"));
    EXPECT_EQ(shortResultText(true, true, QStringLiteral("en")), QStringLiteral("Errors, see the run log for details."));
    EXPECT_EQ(shortResultText(false, true, QStringLiteral("en"), false), QStringLiteral("Warnings"));
    EXPECT_EQ(shortResultText(true, false, {}), tr(QStringLiteral("[163]Есть")) + u' ' +
                                                     tr(QStringLiteral("[160]ошибки")) + QStringLiteral(", ") +
                                                     tr(QStringLiteral("[570]см. подробнее в журнале")) + u'.');
}

// The on-screen notification of a task goes to status line 17, the group's to line 18; the
// group's reports go out with the group's settings and their lines land in the group log.
TEST_F(NotifyTest, GroupReportsAndOnScreenTexts)
{
    SmtpPeer peer;
    ASSERT_STARTED(peer);
    // The group's own columns carry the mail and screen settings: type 1, a subject of group name
    // and result, short reports in language 0, and screen notification type 1.
    QVariantMap groupColumns = mailColumns(peer.port(), 1);
    groupColumns.insert(QStringLiteral("Subject"), QStringLiteral("[GroupName]: [Result]"));
    groupColumns.insert(QStringLiteral("ShortLanguage"), 0);
    groupColumns.insert(QStringLiteral("ScreenNotifyType"), 1);
    const int group = data.addGroup(QStringLiteral("Nightly"), 1, groupColumns);
    // The task sits in the group with screen type 3, so a clean run shows nothing of its own on
    // screen.
    const int task = addRunnableTask(QStringLiteral("Photos"), group, 1, {{QStringLiteral("ScreenNotifyType"), 3}});
    RunSteps steps = quietSteps();
    const NotifyServices services = programNotifyServices();
    // Both lambdas capture `services` by reference, which holds because the object outlives
    // runTask in this scope.
    steps.notifyTask = [&](TBSThread& run, const NotifyOutcome& outcome) { notifyTask(run, outcome, services); };
    steps.notifyGroup = [&](TBSThread& run, const NotifyOutcome& outcome) { notifyGroup(run, outcome, services); };
    // Starting the task through the group makes the run also take the group's notification step.
    const RunOutcome out = runTask(task, groupStartInfo(4, group, 1, task, task, false, QStringLiteral("w")), steps);
    // Type 3 without errors or warnings: no task notification; the group's type 1 shows.
    EXPECT_EQ(out.block[statusLine::TaskNotification], QString());
    EXPECT_EQ(out.block[statusLine::GroupNotification], tr(QStringLiteral("[168]успешно")));
    const QVector<ReceivedMail> mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails[0].header(QStringLiteral("subject")), QStringLiteral("Nightly: OK"));
    EXPECT_TRUE(mails[0].header(QStringLiteral("body")).contains(QStringLiteral("Photos")));
    // The short group report lists each task as name=result.
    EXPECT_EQ(mails[1].header(QStringLiteral("body")), QStringLiteral("Photos=OK"));
    // The group's log is the Log row whose task_id is the group's id.
    const int groupLog = data.value(QStringLiteral("SELECT id FROM Log WHERE task_id=?"), {group}).toInt();
    const QString groupText = logLines(groupLog).join(u'\n');
    EXPECT_TRUE(groupText.contains(QStringLiteral("E-mail: "))) << groupText.toStdString();
    // The group's report lines land only in the group's log, never in the task's.
    EXPECT_FALSE(out.has(QStringLiteral("E-mail: "))); // not in the task's own log
}

// The after-run action: status line 15 carries it with "=1", line 21 its caption; the global
// "shut down after all tasks" replaces any task's own action.
TEST_F(NotifyTest, AfterRunActionIsPublishedAtTheStart)
{
    struct Case {
        const char* action;
        bool afterAll;
        QString line15;
        QString line21;
    };
    const Case cases[] = {
        {"shutdown", false, QStringLiteral("shutdown=1"),
         tr(QStringLiteral("[467]Выключить ПК")) + u' ' + tr(QStringLiteral("[743]после выполнения задания"))},
        {"hibernate", false, QStringLiteral("hibernate=1"),
         tr(QStringLiteral("[498]Перейти в спящий режим")) + u' ' + tr(QStringLiteral("[743]после выполнения задания"))},
        {"shutdown", true, QString(), tr(QStringLiteral("[204]Выключить ПК после выполнения заданий"))},
        {"", false, QString(), tr(QStringLiteral("[204]Выключить ПК после выполнения заданий"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.afterAll ? " after all" : ""));
        // The global setting is set for each case; it is cleared after the loop so later tests do
        // not run with it.
        SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), c.afterAll ? QStringLiteral("1") : QString());
        const int task = addRunnableTask(QStringLiteral("Act"), -1, 1,
                                         {{QStringLiteral("ActionAfterTask"), QString::fromLatin1(c.action)}});
        RunSteps steps = quietSteps();
        // Only the step that publishes the action is the program's own; the rest stay quiet.
        steps.setActionAfterTask = [](TBSThread& run) { setActionAfterTask(run); };
        const RunOutcome out = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
        // `block` holds the status lines the run published, read by index.
        EXPECT_EQ(out.block[statusLine::ActionAfterTask], c.line15);
        EXPECT_EQ(out.block[statusLine::ActionCaption], c.line21);
    }
    SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), QString());
}

} // namespace
} // namespace tb::test
