#include <clocale>
#include <csignal>
#include <string>
#include <vector>

#include "statement/SystemDecimalSeparator.h"
#include "tool/StatementTool.h"

int main(int argc, char *argv[])
{
    std::setlocale(LC_ALL, "");
    // A closed pipe is a failed write (EPIPE), reported and told by the exit
    // status; the signal would end the tool before a statement it writes is whole.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunStatementTool(args, SystemDecimalSeparator());
}
