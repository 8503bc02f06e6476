// Throws and catches, so that it needs the C++ runtime and its unwinder.
#include <cstdio>
#include <stdexcept>
#include <string>

int main(int argc, char**)
{
    try {
        if (argc < 100)
            throw std::runtime_error("needs_runtime: ran");
    } catch (const std::exception& e) {
        std::puts(std::string(e.what()).c_str());
    }
    return 0;
}
