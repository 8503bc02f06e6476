// Stand-in for the driver module: the proxy only looks up where it was loaded from.
extern "C" __declspec(dllexport) int KelSysVersion()
{
    return 1;
}
