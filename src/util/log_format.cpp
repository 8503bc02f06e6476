#include "util/log_format.h"

namespace {
void AppendUnsigned(std::wstring& out, unsigned long long value, unsigned base)
{
    wchar_t digits[24];
    int n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + (d - 10));
        value /= base;
    } while (value != 0);
    while (n > 0)
        out += digits[--n];
}
}  // namespace

std::wstring FormatLogMessage(const wchar_t* format, va_list args)
{
    std::wstring out;
    if (!format)
        return out;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        switch (p[1]) {
        case L's': {
            const wchar_t* s = va_arg(args, const wchar_t*);
            out += s ? s : L"(null)";
            break;
        }
        case L'd':
        case L'i': {
            const int v = va_arg(args, int);
            if (v < 0) {
                out += L'-';
                AppendUnsigned(out, 0ULL - static_cast<long long>(v), 10);
            } else {
                AppendUnsigned(out, static_cast<unsigned long long>(v), 10);
            }
            break;
        }
        case L'u':
            AppendUnsigned(out, va_arg(args, unsigned int), 10);
            break;
        case L'x':
            AppendUnsigned(out, va_arg(args, unsigned int), 16);
            break;
        case L'%':
            out += L'%';
            break;
        case L'\0':
            out += L'%';
            return out;
        default:
            out += L'%';
            out += p[1];
            break;
        }
        ++p;
    }
    return out;
}

std::wstring FormatLogMessage(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring s = FormatLogMessage(format, args);
    va_end(args);
    return s;
}
