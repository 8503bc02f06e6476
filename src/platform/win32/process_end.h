// Between the DLL's entry point and the handler the library registers.
#ifndef DETPROXY_PLATFORM_WIN32_PROCESS_END_H
#define DETPROXY_PLATFORM_WIN32_PROCESS_END_H

namespace platform {
// Runs the handler given to SetProcessEndHandler, if any.
void OnProcessEnd();
}

#endif
