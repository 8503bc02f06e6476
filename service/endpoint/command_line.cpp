#include "endpoint/command_line.h"

#include <climits>

namespace {
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

void SkipBlanks(const std::wstring& s, size_t& i)
{
    while (i < s.size() && IsBlank(s[i]))
        ++i;
}

bool ParseInt(const std::wstring& s, size_t& i, int32_t* value)
{
    size_t j = i;
    bool negative = false;
    if (j < s.size() && (s[j] == L'-' || s[j] == L'+'))
        negative = s[j++] == L'-';
    const size_t digits = j;
    long long v = 0;
    while (j < s.size() && s[j] >= L'0' && s[j] <= L'9') {
        v = v * 10 + (s[j] - L'0');
        if (v > 2147483648LL)
            return false;
        ++j;
    }
    if (j == digits || (j < s.size() && !IsBlank(s[j])))
        return false;
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(v);
    i = j;
    return true;
}

// Reads the quoted argument whose opening quote is at s[i]; on success i is past the closing
// quote. False when no quote closes it.
bool ReadQuoted(const std::wstring& s, size_t& i, std::wstring* text)
{
    for (size_t j = i + 1; j < s.size();) {
        size_t backslashes = 0;
        while (j < s.size() && s[j] == L'\\') {
            ++backslashes;
            ++j;
        }
        if (j < s.size() && s[j] == L'"') {
            text->append(backslashes / 2, L'\\');
            ++j;
            if (backslashes % 2 == 0) {
                i = j;
                return true;
            }
            text->push_back(L'"');
        } else {
            text->append(backslashes, L'\\');
            if (j < s.size())
                text->push_back(s[j++]);
        }
    }
    return false;
}

ServiceArguments Refuse(const wchar_t* why)
{
    ServiceArguments a;
    a.error = why;
    return a;
}
}  // namespace

ServiceArguments ParseServiceCommandLine(const std::wstring& s)
{
    size_t i = 0;
    SkipBlanks(s, i);
    // The program name, quoted or not.
    if (i < s.size() && s[i] == L'"') {
        const size_t close = s.find(L'"', i + 1);
        if (close == std::wstring::npos)
            return Refuse(L"unterminated program name");
        i = close + 1;
    } else {
        while (i < s.size() && !IsBlank(s[i]))
            ++i;
    }
    SkipBlanks(s, i);
    if (i >= s.size() || s[i] != L'"')
        return Refuse(L"the work directory must come first, in double quotes");
    ServiceArguments a;
    if (!ReadQuoted(s, i, &a.workDir))
        return Refuse(L"unterminated work directory");
    if (i >= s.size() || !IsBlank(s[i]))
        return Refuse(L"a blank must follow the work directory");
    SkipBlanks(s, i);
    if (!ParseInt(s, i, &a.arg1))
        return Refuse(L"the first number is missing or not a 32-bit decimal");
    SkipBlanks(s, i);
    if (!ParseInt(s, i, &a.arg2))
        return Refuse(L"the second number is missing or not a 32-bit decimal");
    SkipBlanks(s, i);
    if (i != s.size())
        return Refuse(L"unexpected text after the two numbers");
    a.ok = true;
    return a;
}
