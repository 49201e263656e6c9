#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Text output through a growing buffer handed to the file in large pieces.
class TextOut
{
public:
    // Without a file the text only collects, for text() to take.
    explicit TextOut(std::FILE* file) : file_(file) {}

    TextOut& operator<<(std::string_view text)
    {
        text_.append(text);
        return *this;
    }
    TextOut& operator<<(float value)
    {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, result.ptr);
        return *this;
    }
    TextOut& operator<<(std::int64_t value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, result.ptr);
        return *this;
    }
    TextOut& operator<<(std::uint64_t value)
    {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, result.ptr);
        return *this;
    }
    // Hands the buffer to the file once it is large; false on a write error.
    bool flushIfLarge() { return file_ == nullptr || text_.size() < FlushSize || flush(); }
    const std::string& text() const { return text_; }
    bool flush()
    {
        const bool ok = std::fwrite(text_.data(), 1, text_.size(), file_) == text_.size();
        text_.clear();
        return ok;
    }

private:
    static constexpr std::size_t FlushSize = 1 << 20;
    std::FILE* file_;
    std::string text_;
};
