// A connection to the detector for one run of detctl: the driver module loaded from the SDK
// folder, the work directory, the proxy, and each call timed when asked for.
#ifndef DETCTL_SESSION_H
#define DETCTL_SESSION_H

#include "detctl.h"

#include "detproxy/detproxy.h"

#include <cstdint>
#include <string>

namespace detctl {

// Who refused and what the code means: "result 104 (the service's: the value is out of range)".
std::string ResultText(int32_t result);

// The work directory a command runs in (the option, or a fresh folder in the temp folder).
struct WorkDir
{
    std::wstring path;  // with a trailing separator
    bool madeForThisRun = false;
};
WorkDir ChooseWorkDir(const GlobalOptions& global);

// The line of <work dir>\Proxy.Log that says why the latest start-up failed; empty when the log
// has none.
std::string StartUpFailureLine(const std::wstring& workDir);

class Session
{
public:
    // Throws Exit with kExitNoConnection, naming the proxy log's line, when the proxy cannot be
    // created. The callback receives the detector's events from the proxy's event thread.
    explicit Session(const GlobalOptions& global, DetectorEventCallback callback = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int32_t GetAttrCount(int32_t* count);
    int32_t GetAttrIDList(int32_t* ids, int32_t count);
    int32_t GetAttrInfo(int32_t id, AttrInfo* info);
    int32_t GetAttr(int32_t id, AttrValue* value);
    int32_t SetAttr(int32_t id, const AttrValue* value);
    int32_t GetCommandCount(int32_t* count);
    int32_t GetCommandInfoList(CommandInfo* infos, int32_t count);
    int32_t GetCmdParamCount(int32_t cmd, int32_t* count);
    int32_t GetCmdParamInfo(int32_t cmd, CmdParamInfo* infos, int32_t count);
    int32_t Invoke(int32_t cmd, CmdParam* params, int32_t count);

private:
    void Connect(const GlobalOptions& global, DetectorEventCallback callback);
    // The call's result; with -t also its time on the error stream.
    template <class Call>
    auto Timed(const char* operation, int64_t argument, Call call);

    bool m_timing = false;
    WorkDir m_workDir;
    IDetector* m_detector = nullptr;
};

}  // namespace detctl

#endif
