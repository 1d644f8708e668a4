/*
 * Sends a short notice over the local network by running an external command, and builds the
 * notice's text and its log line. netSendCommand takes the command from the settings, or the
 * default when the setting is blank. sendNetMessage checks the recipient, splits the command,
 * finds its program, substitutes the placeholders in each argument, starts the program with the
 * text on its standard input and waits up to 60 seconds while polling for cancellation. A normal
 * exit with code 0 is success; otherwise the last non-blank output line, or a message with the
 * exit code, explains the failure, and netSendLogLine turns the result into a journal line.
 */
#include "mail/NetMessage.h"

#include "base/Translator.h"
#include "platform/Processes.h"
#include "store/Settings.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tb::mail {

namespace {

// Longest wait for the program, in seconds, before it is killed.
constexpr int kLimitSeconds = 60;

QString programOf(const QString& command)
{
    QStringList words;
    QString error;
    // The first word as splitCommandLine splits the command; empty when the command cannot be
    // split.
    return processes::splitCommandLine(command, &words, &error) ? words.value(0) : QString();
}

// The program's path: a name with a "/" as it stands, else found on PATH.
QString findProgram(const QString& program)
{
    // A name with '/' must be an existing executable file and comes back as an absolute path.
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    // A bare name is searched for on PATH; the result is empty when it is not found.
    return QStandardPaths::findExecutable(program);
}

QString notInstalled(const QString& program)
{
    return formatText(Translate(QStringLiteral("[1870]Программа \"%s\", которой отправляются сообщения по локальной сети, "
                                               "не найдена. Установите ее или укажите другую команду в параметре "
                                               "программы \"NetSendCommand\".")),
                      {program});
}

bool isRecipient(const QString& recipient)
{
    // A leading '-' is refused so the program cannot read the recipient as an option, and so is
    // any control character.
    if (recipient.isEmpty() || recipient.startsWith(u'-'))
        return false;
    for (const QChar ch : recipient) {
        if (ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The last line the program wrote that says something.
QString lastWords(const QByteArray& output)
{
    const QStringList lines = QString::fromLocal8Bit(output).split(u'\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty())
            return it->trimmed();
    }
    return {};
}

// `word` with every "%recipient%" and "%text%" replaced in one pass (a text that holds
// "%recipient%" stays as it is).
QString substitute(const QString& word, const QString& recipient, const QString& text, bool* placed)
{
    static const QLatin1String kRecipient("%recipient%");
    static const QLatin1String kText("%text%");
    QString out;
    // A single pass never rescans inserted text, so a recipient holding "%text%" stays literal.
    // *placed is only ever set, never cleared, so the caller must start it false.
    for (qsizetype i = 0; i < word.size();) {
        if (QStringView(word).mid(i).startsWith(kRecipient)) {
            out += recipient;
            i += kRecipient.size();
            *placed = true;
        } else if (QStringView(word).mid(i).startsWith(kText)) {
            out += text;
            i += kText.size();
        } else {
            out += word.at(i++);
        }
    }
    return out;
}

} // namespace

QString netMessageText(const QString& taskName, bool errors, bool warnings)
{
    QString outcome;
    if (!errors && !warnings) {
        outcome = Translate(QStringLiteral("[168]успешно"));
    } else {
        // "Есть ошибки" word by word would read "Yes errors" in English: English names the kind alone.
        const QString kind = translator().currentLanguageCode() == u"ru"
                                 ? Translate(QStringLiteral("[163]Есть")) + u' ' +
                                       Translate(errors ? QStringLiteral("[160]ошибки") : QStringLiteral("[162]предупреждения"))
                                 : (errors ? QStringLiteral("Errors") : QStringLiteral("Warnings"));
        // Example, in a language other than Russian with warnings only: "Warnings, " followed by
        // the translated hint to see the log and a period.
        outcome = kind + QLatin1String(", ") + Translate(QStringLiteral("[570]см. подробнее в журнале")) + u'.';
    }
    return QLatin1String("Tarvel Backup (") + QHostInfo::localHostName() + QLatin1String("): ") + taskName +
           QLatin1String(" - ") + outcome;
}

QString defaultNetSendCommand()
{
    // -N: no password prompt (there is no terminal to answer it); the message comes on standard input.
    return QStringLiteral("smbclient -N -M %recipient%");
}

QString netSendCommand(const Settings& settings)
{
    const QString command = settings.read(QLatin1String(kNetSendCommandSetting)).trimmed();
    // A blank setting falls back to the default command.
    return command.isEmpty() ? defaultNetSendCommand() : command;
}

bool netSendInstalled(const QString& command, QString* message)
{
    const QString program = programOf(command);
    const bool found = !program.isEmpty() && !findProgram(program).isEmpty();
    if (!found && message)
        *message = notInstalled(program.isEmpty() ? command : program);
    return found;
}

NetSendResult sendNetMessage(const QString& recipient, const QString& text, const QString& command,
                             const std::function<bool()>& cancelled)
{
    NetSendResult result;
    if (!isRecipient(recipient)) {
        result.message = formatText(Translate(QStringLiteral("[1871]\"%s\" не является именем машины или пользователя.")),
                                    {recipient});
        return result;
    }
    QStringList words;
    QString splitError;
    if (!processes::splitCommandLine(command, &words, &splitError)) {
        result.message = formatText(Translate(QStringLiteral("[1875]Команда \"%s\" записана неверно: %s")),
                                    {command, splitError});
        return result;
    }
    const QString program = findProgram(words.takeFirst());
    if (program.isEmpty()) {
        // The not-found message comes from netSendInstalled, so both places report it alike.
        netSendInstalled(command, &result.message);
        return result;
    }
    bool placed = false;
    for (QString& word : words)
        word = substitute(word, recipient, text, &placed);
    // Without "%recipient%" in any argument, the recipient is added as the last one; the default
    // command "smbclient -N -M %recipient%" with "pc7" runs with -N -M pc7.
    if (!placed)
        words << recipient;

    QProcess process;
    // Error output is merged with standard output, so lastWords also sees the program's
    // complaints.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, words);
    if (!process.waitForStarted()) {
        result.message = formatText(Translate(QStringLiteral("[1874]Не удалось запустить программу \"%s\": %s")),
                                    {program, process.errorString()});
        return result;
    }
    process.write(text.toUtf8());
    // Closing the write channel ends the program's input after the text.
    process.closeWriteChannel();
    QByteArray output;
    const QDeadlineTimer deadline(kLimitSeconds * 1000);
    // Waits in 100 ms slices, draining output and checking cancellation and the deadline about ten
    // times a second.
    while (!process.waitForFinished(100)) {
        output += process.readAll();
        if (process.state() == QProcess::NotRunning)
            break;
        const bool stop = cancelled && cancelled();
        if (stop || deadline.hasExpired()) {
            // The program is killed and given up to 5 seconds to end. A cancellation returns with
            // no message and a timeout with one; ok stays false in both cases.
            process.kill();
            process.waitForFinished(5000);
            if (!stop)
                result.message =
                    formatText(Translate(QStringLiteral("[1873]Программа \"%s\" не завершилась за %d секунд и была остановлена.")),
                               {program, QString::number(kLimitSeconds)});
            return result;
        }
    }
    // Drains what the program wrote after the last slice.
    output += process.readAll();
    // A crash or a non-zero exit code counts as failure.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        result.ok = true;
        return result;
    }
    result.message = lastWords(output);
    if (result.message.isEmpty())
        result.message = formatText(Translate(QStringLiteral("[1872]Программа \"%s\" завершилась с кодом %d.")),
                                    {program, QString::number(process.exitCode())});
    return result;
}

QString netSendLogLine(const NetSendResult& result, const QString& recipient, const QString& language)
{
    // Both lines are translated into the given language, which may differ from the program's
    // current one.
    if (result.ok)
        return QLatin1String("Net Send: ") +
               Translate(QStringLiteral("[595]Краткое уведомление отправлено по локальной сети получателю:"), language) +
               u' ' + recipient;
    return QLatin1String("Error: ") +
           Translate(QStringLiteral("[581]Не удалось отправить краткое уведомление по локальной сети (Net Send)."), language) +
           u' ' + result.message;
}

} // namespace tb::mail
