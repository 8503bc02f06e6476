// What every figure of the benchmark works with: the benchmark's own service folder, the
// control mapping its service reads, fresh work directories, and the clock.
#ifndef DETPROXY_BENCH_RIG_H
#define DETPROXY_BENCH_RIG_H

#include "control.h"
#include "harness.h"

#include "detproxy/detproxy.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/region.h"
#include "platform/thread.h"
#include "platform/time_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The full frame of the recording and stream figures: 2048 x 1024 pixels of 16 bits.
constexpr int kDim1 = 2048, kDim2 = 1024;
constexpr size_t kFramePixels = size_t(kDim1) * kDim2, kFrameBytes = kFramePixels * 2;

class Rig
{
public:
    explicit Rig(bool quick) : m_quick(quick) {}
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Loads the driver module stand-in of the benchmark's folder, so that the proxy starts the
    // benchmark's service, and creates the control mapping. False, with the reason printed, when
    // it cannot.
    bool Prepare();
    bool Quick() const { return m_quick; }
    // Full count or the quick one.
    int Pick(int full, int quick) const { return m_quick ? quick : full; }
    Control& control() { return *m_control; }
    // Every command back to its idle value: no spinning, no hold, no posting, beating.
    void ResetControl();

    // An empty directory of the benchmark's work folder, with a trailing backslash.
    std::wstring WorkDir(const std::string& name) const;
    // A proxy on a fresh work directory of that name, served by the benchmark's service; null
    // on failure (printed).
    IDetector* Connect(const std::string& name, DetectorEventCallback callback = nullptr);
    // The same on a directory that exists.
    IDetector* Create(const std::wstring& workDir, DetectorEventCallback callback = nullptr);
    // The service file the proxy starts, and its parameters in a given mode.
    std::wstring ServiceFile() const { return m_sdkDir + L"Davrel.exe"; }
    std::wstring ServiceParametersFor(const std::wstring& workDir, ServiceMode mode) const;

    static double TicksToMs(int64_t ticks);
    static double TicksToUs(int64_t ticks);
    static double MsSince(int64_t startTicks);
    // Returns once ms have passed by the fine clock, sleeping 1 ms at a time.
    static void Hold(double ms);

private:
    bool m_quick;
    std::wstring m_sdkDir;
    std::wstring m_workRoot;
    platform::Handle m_controlHandle = nullptr;
    Control* m_control = nullptr;
};

// Each adds its figures to the list.
void RunExchangeFigures(Rig& rig, std::vector<Figure>& figures);
void RunEventFigures(Rig& rig, std::vector<Figure>& figures);
void RunCallbackFigures(Rig& rig, std::vector<Figure>& figures);
void RunLifecycleFigures(Rig& rig, std::vector<Figure>& figures);
void RunFrameFigures(Rig& rig, std::vector<Figure>& figures);
void RunRecordingFigures(Rig& rig, std::vector<Figure>& figures);
// The recording figures of this width: its HDF5 ones only where detctl has HDF5.
size_t RecordingFigureCount();
void RunStreamFigures(Rig& rig, std::vector<Figure>& figures);

}  // namespace bench

#endif
