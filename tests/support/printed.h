#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

// What the action printed on standard output while it ran.
inline std::string PrintedBy(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}
