// SPDX-License-Identifier: Apache-2.0
// SCRAPER_API marks what the libraries offer to programs: the classes and functions of the
// installed headers, and the few internals one library uses from another. The libraries are
// compiled with hidden visibility, so a shared library built from them exports only these; a
// static library links the same either way.
#pragma once

#define SCRAPER_API __attribute__((visibility("default")))
