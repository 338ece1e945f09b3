// velnord: the command line, then hand-off.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/run/run.h"
#include "platform/privileges.h"
#include "platform/service_manager.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that only the service manager's wait receives them.
    velnord::platform::BlockTerminationSignals();
    // Before anything is opened: the caller of a set-user-ID start can then neither signal nor
    // trace the process. Who the caller was stays known (StartingCaller).
    if (auto st = velnord::platform::BecomeRootThroughAndThrough(); !st) {
        std::cerr << "velnord: " << st.GetError().Text() << "\n";
        return 1;
    }
    return velnord::run::RunApplication(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
}
