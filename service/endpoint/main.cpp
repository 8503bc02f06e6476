// Davrel.exe: the detector service simulator.
#include "endpoint/command_line.h"
#include "faults/operation_faults.h"
#include "faults/scenario.h"
#include "endpoint/service_endpoint.h"
#include "endpoint/simulator.h"

#include "platform/process.h"
#include "util/log.h"
#include "util/text_utils.h"

int main()
{
    const std::wstring commandLine = platform::ProcessCommandLine();
    const ServiceArguments args = ParseServiceCommandLine(commandLine);
    const std::wstring workDir = AddPathSeparator(args.workDir);
    CLog log(workDir + L"Davrel.Log");
    log.always(L"Davrel started, pid %u, command line: %s", platform::CurrentProcessId(),
               commandLine.c_str());
    if (!args.ok) {
        log.always(L"command line refused: %s", args.error.c_str());
        return 2;
    }
    log.always(L"work_dir = [%s], arg1 = %d, arg2 = %d", args.workDir.c_str(), args.arg1,
               args.arg2);

    const Scenario scenario = Scenario::Load(workDir + Scenario::kFileName);
    if (scenario.Flag("passive")) {
        log.always(L"passive: the test plays the service");
        return 0;
    }
    if (scenario.Flag("exit_at_once")) {
        log.always(L"exiting at once");
        return 0;
    }

    ServiceEndpoint endpoint;
    const std::wstring regionName = MakeObjectName(workDir);
    if (!endpoint.Open(regionName, 10000)) {
        log.always(L"region [%s] not found", regionName.c_str());
        return 3;
    }
    log.always(L"region [%s] opened", regionName.c_str());
    ApplyMailboxPolicies(scenario, endpoint, log);

    Simulator simulator(endpoint, scenario, log);
    return simulator.Run();
}
