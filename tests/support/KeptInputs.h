#pragma once

// Replays the inputs kept from fuzzing (seeds, and every input that once broke a reader) through
// the fuzz bodies: <root>/<body name>/<any file>. A broken property aborts the test binary; the
// last input named on stderr is the one that broke it.
#include "codec/fuzz/FuzzTargets.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace tb::test {

// Returns how many inputs ran.
inline int replayKeptInputs(const QString& root, std::span<const fuzz::Target> targets)
{
    int inputs = 0;
    for (const fuzz::Target& target : targets) {
        const QDir dir(QDir(root).filePath(QLatin1String(target.name)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(std::string(target.name) + "/" + name.toStdString());
            std::fprintf(stderr, "kept input %s/%s\n", target.name, qPrintable(name));
            const QByteArray data = readAll(dir.filePath(name));
            target.body(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
            ++inputs;
        }
    }
    return inputs;
}

} // namespace tb::test
