#pragma once

#include "app/CriticalError.h"

#include <QString>

#include <initializer_list>
#include <utility>

namespace tb {

// Runs `body`; when it throws, sets the critical-error context to `context()` (built only then)
// and lets the exception go on. Every encoder and decoder wraps its work in this, so that the
// outermost routine names itself and its input.
template <class Context, class Body>
decltype(auto) withContext(Context&& context, Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        try {
            setCriticalError(std::forward<Context>(context)());
        } catch (...) {
            // Building the context failed (memory): the original failure matters more.
        }
        throw;
    }
}

// Replaces each "%s" or "%d" of `pattern`, in order, by the next argument (the dictionary's
// texts use these markers). Markers without an argument stay as they are.
QString formatMessage(const QString& pattern, std::initializer_list<QString> args);

} // namespace tb
