#pragma once

#include "base/CriticalError.h"

#include <QString>

#include <QStringBuilder>

#include <initializer_list>
#include <type_traits>
#include <utility>

namespace tb {

// Runs `body`; when it throws, sets the critical-error context to `context()` (built only then)
// and lets the exception go on. Every encoder and decoder wraps its work in this, so that the
// outermost routine names itself and its input.
namespace detail {
template <class T>
struct IsStringBuilder : std::false_type {};
template <class A, class B>
struct IsStringBuilder<QStringBuilder<A, B>> : std::true_type {};
} // namespace detail

template <class Context, class Body>
decltype(auto) withContext(Context&& context, Body&& body)
{
    // A lambda that returns "a + b" yields a QStringBuilder that refers to destroyed temporaries:
    // both callables must name QString as their result.
    static_assert(std::is_same_v<std::invoke_result_t<Context>, QString>, "context must return QString");
    static_assert(!detail::IsStringBuilder<std::decay_t<std::invoke_result_t<Body>>>::value,
                  "body must not return a QStringBuilder");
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
