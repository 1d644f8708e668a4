/*
 * Runs the task's optional program before a run, its file-or-folder, host and process conditions,
 * and its optional program after, reading every setting from the task's row through taskValue.
 * programBeforeAndConditions launches the before-program and pauses, then checks the enabled
 * conditions in a fixed order and stops at the first unmet one. programAfter pauses and then
 * launches the after-program. Each launch and each check writes translatable Phrase lines to the
 * run log, and the log is saved before each slow wait. Cancellation is polled through checkCancel
 * and reported as Ended or false.
 */
#include "engine/RunConditions.h"

#include "engine/BSThread.h"
#include "platform/Ping.h"
#include "platform/Processes.h"

#include <QFileInfo>

namespace tb {

namespace {

// Reads a task column as a boolean; number and text below do the same lookup with another
// conversion.
bool flag(const TBSThread& run, const char* column)
{
    return run.taskValue(QLatin1String(column)).toBool();
}

int number(const TBSThread& run, const char* column)
{
    return run.taskValue(QLatin1String(column)).toInt();
}

QString text(const TBSThread& run, const char* column)
{
    return run.taskValue(QLatin1String(column)).toString();
}

// Joins translated pieces with the given separators: pieces are "[N]text" or plain text.
Phrase joined(std::initializer_list<QString> pieces)
{
    const QStringList list(pieces);
    // The pieces are translated only when the phrase is called, so one phrase can be rendered in
    // whatever language each caller asks for.
    return [list](const QString& language) -> QString {
        QString out;
        for (const QString& piece : list)
            out += trText(piece, language);
        return out;
    };
}

enum class Launch { Ok, StartFailed, Cancelled };

// Runs one external program with its time limit and logs its start error or its end.
Launch launch(TBSThread& run, const QString& commandLine, int limit, bool logEnd)
{
    run.addLine(phrase(QStringLiteral("[488]Работа внешнего приложения \"%s\""), {commandLine}));
    run.setCaption(trText(QStringLiteral("[667]Работа внешнего приложения"), {}));
    // The log is saved before the possibly long wait, so the stored log already names the program
    // that is running.
    run.SaveLog();
    const processes::ProgramRun result =
        processes::runProgram(commandLine, limit, [&run] { return run.checkCancel(); }, run.programStarter());
    if (result.end == processes::ProgramEnd::Cancelled)
        return Launch::Cancelled;
    if (result.end == processes::ProgramEnd::NotStarted) {
        run.addLine([&](const QString& language) -> QString {
            return QStringLiteral("Error: ") +
                   trText(QStringLiteral("[670]Запуск внешнего приложения \"%s\" не удался."), language,
                          {commandLine}) +
                   u' ' + result.errorText;
        });
        return Launch::StartFailed;
    }
    // Only a positive limit gets the left-running line; in every other case the end line depends
    // on logEnd alone.
    if (result.end == processes::ProgramEnd::LeftRunning && limit > 0) {
        // Saying it has finished would be wrong: it goes on beside the run.
        run.addLine(phrase(QStringLiteral("[1303]Внешнее приложение работает дольше %s секунд и оставлено "
                                          "работать; выполнение задания продолжено."),
                           {QString::number(limit)}));
    } else if (logEnd) {
        run.addLine(phrase(QStringLiteral("[672]Работа внешнего приложения завершена.")));
    }
    return Launch::Ok;
}

// The cancellable pause after or before a program; true when the run was cancelled.
bool pauseFor(TBSThread& run, int seconds)
{
    const Phrase line = phrase(QStringLiteral("[750]Пауза %s секунд"), {QString::number(seconds)});
    // The caption gets the phrase rendered with an empty language argument, while the log keeps
    // the phrase itself.
    run.setCaption(line({}));
    run.addLine(line);
    run.SaveLog();
    return run.pause(seconds);
}

Phrase notMet(const Phrase& what)
{
    return [what](const QString& language) -> QString {
        return QStringLiteral("Error: ") + what(language) + u' ' +
               trText(QStringLiteral("[681]Условие не выполнено."), language);
    };
}

Phrase met(const Phrase& what)
{
    return [what](const QString& language) -> QString {
        return trText(QStringLiteral("[121]Проверка завершена."), language) + u' ' + what(language) + u' ' +
               trText(QStringLiteral("[683]Условие выполнено."), language);
    };
}

// Each check logs its result; false when the condition is not met.
bool fileOrFolderCondition(TBSThread& run)
{
    // CondObjType 1 selects a folder; any other value selects a file.
    const bool folder = number(run, "CondObjType") == 1;
    const QString path = text(run, "CondPath");
    const int mustExist = number(run, "CondExists");
    const QFileInfo info(path);
    // An empty path counts as absent, so it can never match a file or a folder.
    const bool exists = !path.isEmpty() && (folder ? info.isDir() : info.isFile());
    // CondExists 0 asks for the object to exist and 1 for it to be absent; any other value fails
    // either way. For example, mustExist 1 with a missing file gives exists false and ok true.
    const bool ok = (mustExist == 0 && exists) || (mustExist == 1 && !exists);
    const QString object = folder ? QStringLiteral("[405]Папка") : QStringLiteral("[425]Файл");
    const QString state = exists ? QStringLiteral("[679]существует") : QStringLiteral("[680]отсутствует");
    const Phrase what = joined({object, QStringLiteral(" \""), path, QStringLiteral("\" "), state, QStringLiteral(".")});
    run.addLine(ok ? met(what) : notMet(what));
    return ok;
}

bool hostCondition(TBSThread& run)
{
    const QString host = text(run, "Host");
    const QString settings = text(run, "PingSettings");
    const PingSettings ping = parsePingSettings(settings);
    // The count is range-checked here because parsePingSettings keeps any number it parses; for
    // example "300:5" reaches this line and is logged as out of range.
    if (ping.count < 1 || ping.count > 255) {
        run.addLine(notMet(phrase(QStringLiteral("[1304]Число запросов %s в настройке проверки машины \"%s\" "
                                                 "вне допустимых пределов от 1 до 255."),
                                  {QString::number(ping.count), host})));
        return false;
    }
    const ping::Result answer =
        ping::echo(host, int(qint64(ping.timeoutSeconds) * 1000), ping.count, [&run] { return run.checkCancel(); });
    // A cancel during the echo ends the check without writing a result line.
    if (run.isCancelled())
        return false;
    if (!answer.answered) {
        const QString reason = answer.error;
        run.addLine(notMet([host, reason](const QString& language) -> QString {
            QString line = trText(QStringLiteral("[795]Машина \"%s\" недоступна."), language, {host});
            if (!reason.isEmpty())
                line += QStringLiteral(" (") + reason + u')';
            return line;
        }));
        return false;
    }
    run.addLine(met(phrase(QStringLiteral("[682]Машина \"%s\" доступна."), {host})));
    return true;
}

bool processCondition(TBSThread& run)
{
    const QString app = text(run, "App");
    const int mustRun = number(run, "RunningType");
    // RunningType 0 requires the process to be loaded and 1 requires it not to be; any other value
    // fails the condition.
    const bool loaded = processes::isLoaded(app, false);
    const bool ok = (mustRun == 0 && loaded) || (mustRun == 1 && !loaded);
    const QString state = loaded ? QStringLiteral("[685]загружен.") : QStringLiteral("[686]не загружен.");
    const Phrase what = joined({QStringLiteral("[684]Процесс"), QStringLiteral(" \""), app, QStringLiteral("\" "), state});
    run.addLine(ok ? met(what) : notMet(what));
    return ok;
}

} // namespace

PingSettings parsePingSettings(const QString& text)
{
    PingSettings s;
    const qsizetype colon = text.indexOf(u':');
    bool ok = false;
    // Without a colon the whole text is parsed but the result is thrown away, so a lone "8" leaves
    // both defaults.
    const int count = (colon < 0 ? text : text.left(colon)).trimmed().toInt(&ok);
    if (ok && colon >= 0)
        s.count = count;
    // Worked cases: "8:30" gives 8 and 30; "x:30" keeps count 4 and sets 30; "8:0" sets 8 and
    // keeps timeout 10, since 0 is below the minimum.
    if (colon >= 0) {
        const int timeout = text.mid(colon + 1).trimmed().toInt(&ok);
        if (ok && timeout >= minPingTimeoutSeconds && timeout <= maxPingTimeoutSeconds)
            s.timeoutSeconds = timeout;
    }
    return s;
}

ConditionsResult programBeforeAndConditions(TBSThread& run)
{
    if (flag(run, "NeedExecute_1")) {
        const Launch launched = launch(run, text(run, "ExecuteCommand_1"), number(run, "LimitExecute_1"), true);
        if (launched == Launch::Cancelled)
            return ConditionsResult::Ended;
        // Without BreakIfNoExecute_1, a start failure goes on to the pause and the conditions just
        // as a successful start does.
        if (launched == Launch::StartFailed && flag(run, "BreakIfNoExecute_1"))
            return ConditionsResult::Failed;
        const int pause = number(run, "PauseAfterExecute_1");
        // pauseFor returns true on cancel, which ends the run through the end steps instead of
        // failing it.
        if (pause >= 1 && pauseFor(run, pause))
            return ConditionsResult::Ended;
        run.addTimeLine();
    }
    // Checked even when no program ran, so a run cancelled before this point never reaches the
    // conditions.
    if (run.checkCancel())
        return ConditionsResult::Ended;

    const bool fileOn = flag(run, "IsCondFileFolder");
    const bool hostOn = flag(run, "IsCondHost");
    const bool appOn = flag(run, "IsCondApp");
    // With no condition enabled, nothing about conditions is logged and the caption stays
    // unchanged.
    if (!fileOn && !hostOn && !appOn)
        return ConditionsResult::Continue;
    const Phrase checking = phrase(QStringLiteral("[815]Проверка условий выполнения ..."));
    run.setCaption(checking({}));
    run.addLine(checking);
    run.SaveLog();

    if (fileOn) {
        // The first unmet condition ends the run, and the conditions after it are not checked.
        if (!fileOrFolderCondition(run))
            return ConditionsResult::Ended;
        run.addTimeLine();
    }
    if (hostOn) {
        if (!hostCondition(run))
            return ConditionsResult::Ended;
        run.addTimeLine();
    }
    if (appOn) {
        if (!processCondition(run))
            return ConditionsResult::Ended;
        run.addTimeLine();
    }
    return ConditionsResult::Continue;
}

bool programAfter(TBSThread& run)
{
    if (!flag(run, "NeedExecute_2"))
        return true;
    run.setCaption(trText(QStringLiteral("[667]Работа внешнего приложения"), {}));
    run.addTimeLine();
    const int pause = number(run, "PauseBeforeExecute_2");
    // A cancelled pause returns false before the program is started.
    if (pause >= 1 && pauseFor(run, pause))
        return false;
    // Only cancellation makes the result false; a program that fails to start has its error logged
    // and the run goes on.
    const int limit = number(run, "LimitExecute_2");
    // The end of a program not waited for is not known, so it is not logged.
    return launch(run, text(run, "ExecuteCommand_2"), limit, limit != -1) != Launch::Cancelled;
}

} // namespace tb
