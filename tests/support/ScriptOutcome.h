#pragma once
// What a test reads of a call into a page script's engine: the value of a
// call it expects to succeed, or the error of one it expects to fail. An
// outcome of the other kind fails the test at the line of the call, with the
// script's error text when there is one.

#include <gtest/gtest.h>

#include <source_location>
#include <utility>

#include "Engine.h"

inline script::Value ran(script::Engine::Outcome outcome,
                         std::source_location at = std::source_location::current()) {
    if (!outcome) {
        ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << outcome.error().what();
        return script::Value();
    }
    return std::move(*outcome);
}

inline script::ScriptError failed(const script::Engine::Outcome& outcome,
                                  std::source_location at = std::source_location::current()) {
    if (outcome) {
        ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << "the call succeeded";
        return script::ScriptError();
    }
    return outcome.error();
}
