/*
 * Turns printf-style calls into finished strings for one process-wide callback, or prints them
 * straight to standard output while none is set.
 */
#include "mesh/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace
{

MessageSink& InstalledSink()
{
    static MessageSink sink;
    return sink;
}

}  // namespace

void SetMessageSink(MessageSink sink)
{
    InstalledSink() = std::move(sink);
}

void Say(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    const MessageSink& sink = InstalledSink();
    if (!sink)
    {
        std::vprintf(format, arguments);
        std::fflush(stdout);
        va_end(arguments);
        return;
    }
    // Formatting uses up a va_list, so the measuring pass runs on a copy and the original serves
    // the real one.
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A failed or empty format still reaches the sink, as empty text.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    sink(text);
}
