// Runs one task of a database to its end with the program's run steps: run-child <db> <task> <temp>.
// The kill test starts it and kills it at random moments; the listing-fault test runs it with
// faults preloaded.
#include "engine/BSThread.h"
#include "engine/RunQueue.h"
#include "engine/steps/TaskSteps.h"
#include "tests/engine/EngineTestSupport.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    tb::test::SharedBlocks blocks;
    tb::test::loadDictionary();
    tb::TBSThread thread(tb::makeRunSteps(), QString::fromLocal8Bit(argv[1]));
    thread.setTaskId(QByteArray(argv[2]).toInt());
    thread.setTempFolder(QString::fromLocal8Bit(argv[3]));
    thread.setStartInfo(tb::taskStartInfo(tb::startTypeByHand, false, QStringLiteral("kill test")));
    thread.start();
    thread.wait();
    return 0;
}
