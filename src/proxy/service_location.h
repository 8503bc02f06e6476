// Which service executable a proxy starts.
#ifndef DETPROXY_PROXY_SERVICE_LOCATION_H
#define DETPROXY_PROXY_SERVICE_LOCATION_H

#include <string>

// The 32-bit proxy: "Davrel.exe" in the folder of the loaded driver module KelSys.dll, else in
// the executable's. The 64-bit proxy, which cannot have that module in its process: beside this
// library when the file is there, else in the executable's folder.
std::wstring ServiceExecutable();

#endif
