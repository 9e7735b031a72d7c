# Link rule of the macOS cross build: zig's linker writes dynamic libraries but has no
# -bundle, CMake's default for a MODULE library on Apple platforms. Python's import loads
# extension modules with dlopen, which takes either kind of Mach-O file.
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
