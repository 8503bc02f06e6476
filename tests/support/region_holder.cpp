// Creates a named region and holds it, mapped, until it is killed: a holder that never closes
// its handle. argv[1]: the region's name; argv[2]: a marker file created once the region is held.
// Exit code 1: the region could not be created or mapped; 2: bad arguments.
#include "platform/file.h"
#include "platform/region.h"
#include "platform/time_text.h"

#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    platform::CreateRegionResult created =
        platform::CreateNamedRegion(platform::Utf8ToWide(argv[1]), 4096);
    platform::MappedRegion<int32_t> region(created.handle.Release());
    if (created.alreadyExists || !region.Map())
        return 1;
    *region = 7;
    std::ofstream{platform::FileSystemPath(platform::Utf8ToWide(argv[2]))} << "holding\n";
    for (;;)
        platform::SleepMs(60000);
}
