/*
 * Adopts the environment's locale, then runs the tool on the arguments after the program name.
 */
#include <clocale>
#include <string>
#include <vector>

#include "statement/SystemDecimalSeparator.h"
#include "tool/StatementTool.h"

int main(int argc, char *argv[])
{
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunStatementTool(args, SystemDecimalSeparator());
}
