// Single entry point to the interpreter's headers: every file includes this one so the
// stable-ABI restriction is applied the same way everywhere.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030A0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
