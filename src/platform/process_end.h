// Between the system's notice that the process ends with the library loaded (the DLL's entry
// point, the shared library's destructor) and the handler the library registers.
#ifndef DETPROXY_PLATFORM_PROCESS_END_H
#define DETPROXY_PLATFORM_PROCESS_END_H

namespace platform {
// Runs the handler given to SetProcessEndHandler, if any.
void OnProcessEnd();
}

#endif
