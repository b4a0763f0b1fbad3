// SPDX-License-Identifier: Apache-2.0
// Lists every message the tool can write on standard error, one a line, for the check of the
// manual's DIAGNOSTICS: "<kind>\t<text>" for each entry of the error table, "-\t<text>" for the
// lines of the signal report and the call-depth stop. "{}" stands for a part filled in at run
// time; a line break or a backslash in a text is written as \n or \\.
#include "scraper/base/error_table.h"
#include "tool/failure_report.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

void printLine(std::string_view kind, std::string_view text) {
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::string line(kind);
    line += '\t';
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\\')
            line += "\\\\";
        else
            line += c;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace

int main() {
    for (const scraper::base::ErrorMessageEntry& entry : scraper::base::errorMessages)
        printLine(scraper::base::kindName(entry.kind), entry.text);
    for (int signal : scraper::tool::reportedSignals)
        printLine("-", scraper::tool::signalMessage(signal));
    printLine("-", scraper::tool::callDepthStopLine);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
