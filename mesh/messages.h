#pragma once

#include <functional>
#include <string_view>

// Every message of the core (refusals, errors, notices) goes through one sink. By default it is
// standard output, flushed after each message, so that whoever reads it sees a message the
// moment it is made. A front end that needs standard output for itself installs its own sink.
using MessageSink = std::function<void(std::string_view text)>;

// Installs the sink; an empty function restores standard output.
void SetMessageSink(MessageSink sink);

// Formats like printf and hands the text, exactly as formatted, to the sink.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
