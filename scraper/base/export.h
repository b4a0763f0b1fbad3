// SPDX-License-Identifier: Apache-2.0
// SCRAPER_API marks what the libraries offer to programs: the classes and functions of the
// installed headers, and the few internals one library uses from another. The libraries are
// compiled with hidden visibility, so a shared library built from them exports only these; a
// static library links the same either way.
//
// Every installed header includes this one before anything else, so that a compile with an
// older standard than C++20 stops here with one message instead of the errors of the code it
// cannot read. (GCC 10 and Clang 9 give their C++20 drafts a __cplusplus above C++17's.)
#pragma once

#if !defined(__cplusplus) || __cplusplus <= 201703L
#error "the scraper libraries need C++20: compile with -std=c++20 or later"
// #error lets the compiler go on into code that it cannot read; a missing file is what both
// GCC and Clang stop at.
#include "C++20 is needed"
#endif

#define SCRAPER_API __attribute__((visibility("default")))
