// The service command line: the program, then the work directory in double quotes (without a
// trailing separator), then two signed decimal numbers.
#ifndef DAVREL_COMMAND_LINE_H
#define DAVREL_COMMAND_LINE_H

#include <cstdint>
#include <string>

struct ServiceArguments
{
    bool ok = false;
    std::wstring error;    // why the line was refused
    std::wstring workDir;  // as received, without the quotes
    int32_t arg1 = 0;
    int32_t arg2 = 0;
};

// Parses a whole process command line as the system hands it over, program name first. The
// quoted directory is read by the system's own argument rules, as any program would read it:
// 2n backslashes before a quote are n backslashes and the quote closes the directory, 2n+1 are n
// and a quote of the directory's; backslashes before anything else are themselves.
ServiceArguments ParseServiceCommandLine(const std::wstring& commandLine);

#endif
