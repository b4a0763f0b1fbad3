// SPDX-License-Identifier: Apache-2.0
// plugin_host PLUGIN CA_FILE: opens the plugin with dlopen, reads a page from standard input and
// prints the plugin's count of its a elements, then the plugin's report on CA_FILE.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: plugin_host PLUGIN CA_FILE\n";
        return 2;
    }
    void* plugin = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::cerr << "plugin_host: " << ::dlerror() << "\n";
        return 1;
    }
    using CountLinks = long (*)(const char*, std::size_t);
    using CaFileFailure = void (*)(const char*, char*, std::size_t);
    auto countLinks = reinterpret_cast<CountLinks>(::dlsym(plugin, "countLinks"));
    auto caFileFailure = reinterpret_cast<CaFileFailure>(::dlsym(plugin, "caFileFailure"));
    if (countLinks == nullptr || caFileFailure == nullptr) {
        std::cerr << "plugin_host: the plugin lacks countLinks or caFileFailure\n";
        return 1;
    }
    std::string page(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << countLinks(page.data(), page.size()) << " links\n";
    char report[512];
    caFileFailure(argv[2], report, sizeof report);
    std::cout << report << "\n";
    return ::dlclose(plugin) == 0 ? 0 : 1;
}
