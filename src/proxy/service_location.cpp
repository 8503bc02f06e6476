#include "proxy/service_location.h"

#include "platform/file.h"
#include "platform/process.h"
#include "protocol/width.h"
#include "util/text_utils.h"

#include <filesystem>
#include <system_error>

namespace {
const wchar_t kServiceFile[] = L"Davrel.exe";
}  // namespace

std::wstring ServiceExecutable()
{
    if constexpr (width::kServiceSearch == width::ServiceSearch::OwnModuleThenExecutable) {
        const std::wstring own =
            GetDirectoryPart(platform::ModuleFileNameContaining(
                reinterpret_cast<const void*>(&ServiceExecutable))) +
            kServiceFile;
        std::error_code ec;
        if (std::filesystem::is_regular_file(platform::FileSystemPath(own), ec))
            return own;
        return GetModuleDirectory(nullptr) + kServiceFile;
    }
    return GetModuleDirectory(L"KelSys.dll") + kServiceFile;
}
