// velnord: the command line, then hand-off.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/run/run.h"
#include "platform/service_manager.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that only the service manager's wait receives them.
    velnord::platform::BlockTerminationSignals();
    return velnord::run::RunApplication(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
}
